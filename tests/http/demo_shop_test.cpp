// The shop commands against the demo shop, in process and as the velmora-test-shop program.
#include "fixtures/shop/demo_shop.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "http/fixture.h"
#include "json/reader.h"
#include "json/writer.h"

// The process environment, passed to posix_spawn so the test shop program inherits it.
extern char** environ;

namespace velmora::http {
namespace {

using fixtures::DemoData;
using fixtures::DemoShop;
using fixtures::ReceivedRequest;

// A command's end as one comparable text: its JSON, or "rejected: " and the rejection text.
std::string outcome(const Expected<json::Value>& result) {
  return result ? json::write(*result) : "rejected: " + result.error().rejection_text();
}

// Notes only the user name of a save, so expectations do not depend on the password.
class NoteMemory final : public LoginMemory {
 public:
  void save(std::string_view username, std::string_view) override {
    calls.push_back("save " + std::string(username));
  }
  void forget() override { calls.push_back("forget"); }
  std::vector<std::string> calls;
};

class DemoShopTest : public testing::ShopServerTest {
 protected:
  // Members are initialised before this body runs, so demo_ exists when the handler replaces the
  // fixture's default reply.
  DemoShopTest() {
    server_.set_handler([this](const ReceivedRequest& request) { return demo_.handle(request); });
  }
  DemoShop demo_{DemoData::built_in()};
  NoteMemory memory_;
};

TEST_F(DemoShopTest, SecondFactorLoginThenProductsAndBasket) {
  // A wrong password is answered, not rejected, and leaves the memory untouched: only one save is
  // recorded below.
  EXPECT_EQ(outcome(run(login(shop(), memory_, "2fa@velmora.example", "wrong", true))),
            R"({"error":"The supplied credentials were invalid."})");
  // The login is remembered as soon as the second factor is asked for, before any code is checked.
  EXPECT_EQ(outcome(run(login(shop(), memory_, "2fa@velmora.example", "demo", true))),
            R"({"two_factors":true,"user_id":"user-2"})");
  EXPECT_THAT(memory_.calls, ::testing::ElementsAre("save 2fa@velmora.example"));
  EXPECT_EQ(outcome(run(login2fa(shop(), "000000", "user-2"))),
            R"({"error":"The 2FA code is invalid."})");

  const Expected<json::Value> logged_in = run(login2fa(shop(), "123456", "user-2"));
  ASSERT_TRUE(logged_in) << logged_in.error().rejection_text();
  const std::string sid = logged_in->find("sid")->as_string();
  // The unknown middle EAN is left out of the answer; the others keep their order.
  EXPECT_EQ(outcome(run(fetch_products(shop(), {"4006381333931", "0000000000000", "5901234123457"},
                                       sid, "de"))),
            R"([{"ean":"4006381333931","id":"prod-1001","title":"Textmarker gelb"},)"
            R"({"ean":"5901234123457","id":"prod-1003","title":"Notizblock A5"}])");
  EXPECT_EQ(outcome(run(add_to_cart(shop(), {{"prod-1001", 2}, {"prod-1003", 1}}, sid))),
            R"({"basket":[{"amount":2,"id":"prod-1001"},{"amount":1,"id":"prod-1003"}],)"
            R"("success":true})");
  // The demo shop keeps one line per product for that sid.
  EXPECT_EQ(demo_.basket(sid).size(), 2U);

  // The token alone is not enough: the session must be the one it was issued with.
  EXPECT_EQ(outcome(run(fetch_products(shop(), {"4006381333931"}, "other-session", "en"))),
            R"({"error":"Your session has expired. Please log in again."})");
}

TEST_F(DemoShopTest, LoginWithoutSecondFactorStoresTheToken) {
  const Expected<json::Value> logged_in =
      run(login(shop(), memory_, "demo@velmora.example", "demo", false));
  ASSERT_TRUE(logged_in) << logged_in.error().rejection_text();
  EXPECT_EQ(logged_in->find("two_factors")->as_bool(), false);
  EXPECT_THAT(memory_.calls, ::testing::ElementsAre("forget"));
  const std::string sid = logged_in->find("sid")->as_string();
  EXPECT_EQ(outcome(run(fetch_products(shop(), {"0036000291452"}, sid, "fr"))),
            R"([{"ean":"0036000291452","id":"prod-1005","title":"Adhesive tape"}])");
  // The demo answers an unknown product with 422, which the basket command rejects with status and
  // URL.
  EXPECT_EQ(outcome(run(add_to_cart(shop(), {{"prod-9999", 1}}, sid))),
            "rejected: HTTP status client error (422 Unprocessable Entity) for url (" + base_url_ +
                "/api/v1/basket/)");
}

// Runs velmora-test-shop and reads the line that tells it is listening.
class ShopProgram {
 public:
  // Starts the program with its standard error on a pipe; the pipe is close-on-exec, so the child
  // keeps only the duplicate on descriptor 2, which dup2 leaves without that flag.
  explicit ShopProgram(std::vector<std::string> arguments) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    std::vector<char*> argv;
    // program and arguments own the strings argv points into, and both live until posix_spawn has
    // returned.
    std::string program = VELMORA_TEST_SHOP_PROGRAM;
    argv.push_back(program.data());
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int spawned =
        ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The parent keeps only the read end; with the write end closed, reads see end of file once
    // the child's copy closes.
    stderr_fd_ = pipe_fds[0];
    if (spawned != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + program);
    }
  }
  ShopProgram(const ShopProgram&) = delete;
  ShopProgram& operator=(const ShopProgram&) = delete;
  // A program still running is killed and reaped; after stop or exit_status pid_ is -1 and nothing
  // is signalled.
  ~ShopProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(stderr_fd_);
  }

  // The first line the program writes to its standard error, or what came before it ended.
  std::string first_line() {
    // Reads one byte at a time so nothing past the newline is taken; the loop also ends when
    // kPatience passes without data or the pipe reaches end of file, and the newline is not
    // returned.
    std::string line;
    char c = 0;
    pollfd wait{stderr_fd_, POLLIN, 0};
    while (::poll(&wait, 1, static_cast<int>(testing::kPatience.count())) == 1 &&
           ::read(stderr_fd_, &c, 1) == 1 && c != '\n') {
      line += c;
    }
    return line;
  }

  // Asks the program to stop and returns its exit status.
  int stop() {
    ::kill(pid_, SIGTERM);
    return exit_status();
  }

  // Waits for the program to end by itself and returns its exit status.
  int exit_status() {
    // WIFEXITED is false for a program ended by a signal, which then reports -1, so stop() gives 0
    // only when the program handled SIGTERM and exited with status 0.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Marks the program reaped so the destructor does not kill or wait for it again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stderr_fd_ = -1;
};

// Reads the whole file; a file that cannot be opened gives an empty string.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TestShopProgramTest, ServesTheDemoShopAndLogsEveryRequest) {
  fixtures::TempDir folder;
  const auto& tls = testing::tls().trusted;
  // Port 0 lets the program pick its own; the port file tells the test which one it chose.
  ShopProgram program({"--cert", tls.server.string(), "--key", tls.key.string(), "--port", "0",
                       "--port-file", (folder.path() / "port").string(), "--log",
                       (folder.path() / "requests.jsonl").string()});
  const std::string line = program.first_line();
  const std::string prefix = "velmora-test-shop: listening on ";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  const std::string base_url = line.substr(prefix.size());
  const std::string port = read_file(folder.path() / "port");
  // The port file may end in a newline: find cuts there, and without one npos keeps the whole
  // text.
  EXPECT_EQ(base_url, "https://127.0.0.1:" + port.substr(0, port.find('\n')));

  runtime::ThreadPool pool(1);
  std::unique_ptr<Client> client = testing::make_client();
  AccessToken token;
  NoteMemory memory;
  const Expected<json::Value> logged_in = runtime::block_on(
      pool, login(Shop{*client, token, base_url}, memory, "demo@velmora.example", "demo", true));
  ASSERT_TRUE(logged_in) << logged_in.error().rejection_text();
  client.reset();
  // 0 only if the program exited by itself after SIGTERM.
  EXPECT_EQ(program.stop(), 0);

  const std::string log = read_file(folder.path() / "requests.jsonl");
  ASSERT_FALSE(log.empty());
  ASSERT_EQ(log.back(), '\n');
  // The log holds one JSON object per line; the login was the only request, so the file without
  // its final newline is one object.
  auto entry = json::parse(std::string_view(log).substr(0, log.size() - 1));
  ASSERT_TRUE(entry) << log;
  EXPECT_EQ(entry->find("method")->as_string(), "POST");
  EXPECT_EQ(entry->find("path")->as_string(), "/api/v1/login/");
  EXPECT_EQ(entry->find("body")->as_string(),
            R"({"password":"demo","username":"demo@velmora.example"})");
  const json::Array& headers = entry->find("headers")->as_array();
  ASSERT_GE(headers.size(), 2U);
  // Headers are logged as name and value pairs in the order received; the second is the client's
  // accept header.
  EXPECT_EQ(json::write(headers[1]), R"(["accept","*/*"])");
}

TEST(TestShopProgramTest, RefusesAnIncompleteCommandLine) {
  ShopProgram program({"--port", "0"});
  EXPECT_EQ(program.first_line(), "velmora-test-shop: --cert and --key are required");
  // A refused command line ends with status 2.
  EXPECT_EQ(program.exit_status(), 2);
}

}  // namespace
}  // namespace velmora::http
