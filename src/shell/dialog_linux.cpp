// Yes/no message boxes with GTK. The box is not modal: the window and its event loop keep
// running while it is open.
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

}  // namespace

void show_yes_no(const WindowLink& link, const std::string& title, const std::string& text,
                 std::function<void(bool)> answer) {
  if (link.window == nullptr) {
    answer(false);
    return;
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(link.window, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                             GTK_BUTTONS_YES_NO, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The handler's data lives as long as the box: when the box is destroyed unanswered (with its
  // parent window, say), freeing it answers "no".
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                        new PendingAnswer(std::move(answer)), free_answer, GConnectFlags{});
  gtk_widget_show(dialog);
}

}  // namespace velmora::shell
