// Yes/no message boxes with GTK. The box is not modal: the window and its event loop keep
// running while it is open. Its text scrolls where it would not fit the screen.
#include <algorithm>
#include <utility>

#include "shell/window_link.h"

namespace velmora::shell {
namespace {

// Answers exactly once: with the button, or "no" when the box goes without one.
class PendingAnswer {
 public:
  explicit PendingAnswer(std::function<void(bool)> answer) : answer_(std::move(answer)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { give(false); }

  void give(bool yes) {
    if (std::function<void(bool)> answer = std::exchange(answer_, {})) {
      answer(yes);
    }
  }

 private:
  std::function<void(bool)> answer_;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<PendingAnswer*>(data)->give(response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_answer(gpointer data, GClosure*) {
  delete static_cast<PendingAnswer*>(data);
}

constexpr int kTextWidthChars = 70;
constexpr int kTextMargin = 12;
// Room for the title bar, the margins and the buttons below the text.
constexpr int kFrameAndButtonsHeight = 120;
constexpr int kFallbackMonitorHeight = 600;

// The text's part of two thirds of the work area of the window's monitor.
int text_height_limit(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = shown != nullptr ? gdk_display_get_monitor_at_window(display, shown)
                                         : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  GdkRectangle area{0, 0, 0, kFallbackMonitorHeight};
  if (monitor != nullptr) {
    gdk_monitor_get_workarea(monitor, &area);
  }
  return std::max(area.height * 2 / 3 - kFrameAndButtonsHeight, kFrameAndButtonsHeight);
}

}  // namespace

void show_yes_no(const WindowLink& link, const std::string& title, const std::string& text,
                 std::function<void(bool)> answer) {
  if (link.window == nullptr) {
    answer(false);
    return;
  }
  // Escape and the close button answer with a response other than Yes.
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons(title.c_str(), link.window, GTK_DIALOG_DESTROY_WITH_PARENT, "_No",
                                  GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
  // Announced as a question that waits for an answer, as a message box is.
  atk_object_set_role(gtk_widget_get_accessible(dialog), ATK_ROLE_ALERT);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), kTextWidthChars);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);

  // However long the text, the box stays within the screen and its buttons in view: the text
  // scrolls once it is taller than its share of the monitor.
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled),
                                             text_height_limit(link.window));
  gtk_container_add(GTK_CONTAINER(scrolled), label);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), kTextMargin);
  gtk_box_pack_start(GTK_BOX(content), scrolled, TRUE, TRUE, 0);

  // The handler's data lives as long as the box: when the box is destroyed unanswered (with its
  // parent window, say), freeing it answers "no".
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                        new PendingAnswer(std::move(answer)), free_answer, GConnectFlags{});
  gtk_widget_show_all(dialog);
}

}  // namespace velmora::shell
