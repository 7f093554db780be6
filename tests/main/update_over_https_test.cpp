// The update check as the program runs it: its requests through the program's HTTP client to a
// TLS server on loopback, packages signed by the real minisign tool.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/shop/certificates.h"
#include "fixtures/shop/test_server.h"
#include "main/update_fetcher.h"
#include "runtime/thread_pool.h"
#include "update/check.h"
#include "update/helpers.h"
#include "update/launcher.h"

namespace velmora::app {
namespace {

using update::UpdateResult;

// Answers every offer with the fixed answer and counts how often it was asked, so a test can tell
// whether the check got as far as offering.
class AnsweringDialog final : public update::OfferDialog {
 public:
  explicit AnsweringDialog(bool answer) : answer_(answer) {}
  runtime::Task<bool> ask(std::string, std::string) override {
    ++asked;
    co_return answer_;
  }
  int asked = 0;

 private:
  bool answer_;
};

// Members are constructed in declaration order, and the initializers rely on it: folder_ exists
// before the certificates are made in it, the certificates exist before the server uses them, and
// work_ exists before probe_.
class UpdateOverHttpsTest : public ::testing::Test {
 protected:
  UpdateOverHttpsTest()
      : certificates_(fixtures::make_test_certificates(folder_.path())),
        server_({certificates_.server, certificates_.key},
                [this](const fixtures::ReceivedRequest& request) { return answer(request); }),
        probe_(work_.path()) {
    http::ClientOptions options;
    options.extra_ca_file = certificates_.ca;
    // Through extra_ca_file the client trusts the test CA, so its TLS requests to the loopback
    // server can verify the server certificate.
    client_ = std::move(*http::Client::create(options));
    // The package is a zip holding the probe's script, whose runs the tests read back through
    // marker_lines.
    package_ = update::testing::make_zip({{"velmora-setup.sh", probe_.script()}});
  }

  // Replies are read from manifest_ and package_reply_ as each request arrives, so a test can
  // change them between checks; any other target gets 404.
  fixtures::ScriptedReply answer(const fixtures::ReceivedRequest& request) {
    if (request.target == "/stable/manifest.json") {
      return manifest_;
    }
    if (request.target == "/velmora-1.0.1.zip") {
      return package_reply_;
    }
    return fixtures::ScriptedReply{404, {}, "", {}, {}, 1, {}, false};
  }

  // Version v1.0.1 is newer than the 1.0.0 that check reports as current, and the one platform
  // entry points at the package on this server with the given signature.
  std::string manifest(std::string_view signature) const {
    return R"({"version":"v1.0.1","notes":"n","pub_date":"2024-05-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
           server_.base_url() + R"(/velmora-1.0.1.zip","signature":")" + std::string(signature) +
           R"("}}})";
  }

  update::UpdateOutcome check(bool answer) {
    update::UpdateSettings settings;
    settings.product_name = "Velmora Scanner";
    settings.current_version = SemanticVersion{1, 0, 0, {}, {}};
    settings.endpoint = server_.base_url() + "/stable/manifest.json";
    settings.public_key = keys_.public_key_setting();
    settings.unpack_parent = unpack_.path();
    HttpFetcher fetcher(*client_);
    // A new dialog for each check restarts the ask count, and keeping it as a member lets the test
    // read asked after the check returns.
    dialog_ = std::make_unique<AnsweringDialog>(answer);
    update::DetachedLauncher launcher;
    return runtime::block_on(pool_,
                             update::check_for_update(settings, fetcher, *dialog_, launcher));
  }

  runtime::ThreadPool pool_{2};
  fixtures::TempDir folder_;
  fixtures::TestCertificates certificates_;
  fixtures::TestServer server_;
  update::testing::TempDir work_;
  update::testing::TempDir unpack_;
  update::testing::InstallerProbe probe_;
  update::testing::MinisignKeys keys_;
  std::unique_ptr<http::Client> client_;
  std::unique_ptr<AnsweringDialog> dialog_;
  std::string package_;
  fixtures::ScriptedReply manifest_;
  fixtures::ScriptedReply package_reply_;
};

TEST_F(UpdateOverHttpsTest, AcceptedUpdateRunsTheVerifiedInstallerOnce) {
  // The signature covers the exact package bytes and is base64-encoded for the manifest.
  manifest_.body = manifest(update::testing::base64(keys_.sign(package_)));
  package_reply_.body = package_;
  const update::UpdateOutcome outcome = check(true);
  EXPECT_EQ(outcome.result, UpdateResult::kInstallerStarted)
      << (outcome.failure ? outcome.failure->rejection_text() : "");
  EXPECT_EQ(outcome.exit_code(), 0);
  // The installer is launched detached, so its run is awaited after check returns; a single marker
  // line means it ran once.
  ASSERT_TRUE(probe_.wait_for_run());
  EXPECT_EQ(probe_.marker_lines().size(), 1U);
  const auto requests = server_.requests();
  // Exactly the manifest and then the package were fetched, each with its own accept header.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[1].target, "/velmora-1.0.1.zip");
  EXPECT_EQ(requests[1].header("accept"), "application/octet-stream");
}

TEST_F(UpdateOverHttpsTest, NothingIsOfferedOrRunWhenTheCheckFails) {
  struct Case {
    const char* name;
    int manifest_status;
    bool tamper;
    bool truncate;
    UpdateResult result;
    int asked;
  };
  // A 204 means no update and a 404 a failed check, and neither asks; a tampered or cut-off
  // package fails after the offer was accepted.
  const Case cases[] = {
      {"no update", 204, false, false, UpdateResult::kUpToDate, 0},
      {"no manifest", 404, false, false, UpdateResult::kFailed, 0},
      {"tampered package", 200, true, false, UpdateResult::kFailed, 1},
      {"download cut off", 200, false, true, UpdateResult::kFailed, 1},
  };
  for (const Case& c : cases) {
    // Replies are reset each round, so no status, body or fault carries over from the previous
    // case.
    manifest_ = {};
    manifest_.status = c.manifest_status;
    manifest_.body =
        c.manifest_status == 200 ? manifest(update::testing::base64(keys_.sign(package_))) : "";
    package_reply_ = {};
    package_reply_.body = package_;
    if (c.tamper) {
      // Flipping the lowest bit of the last byte keeps the size but no longer matches the
      // signature.
      package_reply_.body.back() ^= 1;
    }
    if (c.truncate) {
      package_reply_.reset_after_body_bytes = package_.size() / 2;
    }
    const update::UpdateOutcome outcome = check(true);
    EXPECT_EQ(outcome.result, c.result) << c.name;
    EXPECT_EQ(dialog_->asked, c.asked) << c.name;
    EXPECT_TRUE(update::testing::list_folder(unpack_.path()).empty()) << c.name;
    EXPECT_TRUE(probe_.marker_lines().empty()) << c.name;
  }
}

TEST_F(UpdateOverHttpsTest, DeclinedOfferDownloadsNothing) {
  manifest_.body = manifest(update::testing::base64(keys_.sign(package_)));
  package_reply_.body = package_;
  EXPECT_EQ(check(false).result, UpdateResult::kDeclined);
  // Declining stops before the download, so only the manifest request reached the server.
  EXPECT_EQ(server_.requests().size(), 1U);
}

}  // namespace
}  // namespace velmora::app
