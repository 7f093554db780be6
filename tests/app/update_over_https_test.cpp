// The update check as the program runs it: its requests through the program's HTTP client (with
// the shop's 10-second limit) to a TLS server on loopback, packages signed by the real minisign
// tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "app/update_fetcher.h"
#include "fixtures/shop/certificates.h"
#include "fixtures/shop/test_server.h"
#include "runtime/thread_pool.h"
#include "update/check.h"
#include "update/helpers.h"
#include "update/launcher.h"

namespace velmora::app {
namespace {

using update::UpdateResult;

// Answers every offer with the choice fixed at construction and counts how often it was asked, so
// a test can tell whether the check got as far as offering the update.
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

// Each test gets a TLS server on loopback that answers from manifest_ and package_reply_, a client
// that trusts the test authority, and an installer probe; a test sets those two replies before
// calling check.
class UpdateOverHttpsTest : public ::testing::Test {
 protected:
  // The initializer list relies on declaration order: folder_ comes before certificates_, which
  // comes before server_, and work_ comes before probe_, so each is built before it is used.
  UpdateOverHttpsTest()
      : certificates_(fixtures::make_test_certificates(folder_.path())),
        server_({certificates_.server, certificates_.key},
                [this](const fixtures::ReceivedRequest& request) { return answer(request); }),
        probe_(work_.path()) {
    http::ClientOptions options;
    options.extra_ca_file = certificates_.ca;
    // The client trusts the test certificate authority through extra_ca_file, which is what lets
    // it accept the loopback server's certificate.
    client_ = std::move(*http::Client::create(options));
    // The default package is a zip holding only the probe's script under the installer's name, so
    // each run of it leaves one marker line that probe_ can count.
    package_ = update::testing::make_zip({{"velmora-setup.sh", probe_.script()}});
  }

  fixtures::ScriptedReply answer(const fixtures::ReceivedRequest& request) {
    if (request.target == "/stable/manifest.json") {
      return manifest_;
    }
    if (request.target == "/velmora-1.0.1.zip") {
      return package_reply_;
    }
    // Any other target, such as a plain-HTTP redirect's path on this server, gets a 404.
    return fixtures::ScriptedReply{404, {}, "", {}, {}, 1, {}, false};
  }

  // Offers v1.0.1 for linux-x86_64. The package address uses package_base when one is given and
  // the TLS server otherwise, which lets a test place the package on another server.
  std::string manifest(std::string_view signature, std::string package_base = {}) const {
    return R"({"version":"v1.0.1","notes":"n","pub_date":"2024-05-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
           (package_base.empty() ? server_.base_url() : package_base) +
           R"(/velmora-1.0.1.zip","signature":")" + std::string(signature) + R"("}}})";
  }

  // The current version 1.0.0 is below the manifest's v1.0.1, so the manifest offers an update,
  // and the public key belongs to keys_, so packages signed with keys_.sign verify.
  update::UpdateSettings settings() const {
    update::UpdateSettings settings;
    settings.product_name = "Velmora Scanner";
    settings.current_version = SemanticVersion{1, 0, 0, {}, {}};
    settings.endpoint = server_.base_url() + "/stable/manifest.json";
    settings.public_key = keys_.public_key_setting();
    settings.unpack_parent = unpack_.path();
    return settings;
  }

  update::UpdateOutcome check(bool answer, std::chrono::seconds stall_time = kUpdateStallTime) {
    return check(answer, settings(), stall_time);
  }

  // The check started the installer, the program ends with 0, and the installer ran exactly once.
  void expect_installer_ran_once(const update::UpdateOutcome& outcome) {
    EXPECT_EQ(outcome.result, UpdateResult::kInstallerStarted)
        << (outcome.failure ? outcome.failure->rejection_text() : "");
    EXPECT_EQ(outcome.exit_code(), 0);
    ASSERT_TRUE(probe_.wait_for_run());
    EXPECT_EQ(probe_.marker_lines().size(), 1U);
  }

  // Every call makes a fresh dialog, so dialog_->asked counts only this check's questions;
  // block_on runs the check's coroutine on pool_ until it finishes.
  update::UpdateOutcome check(bool answer, update::UpdateSettings settings,
                              std::chrono::seconds stall_time = kUpdateStallTime) {
    HttpFetcher fetcher(*client_, stall_time);
    dialog_ = std::make_unique<AnsweringDialog>(answer);
    update::DetachedLauncher launcher;
    return runtime::block_on(pool_,
                             update::check_for_update(settings, fetcher, *dialog_, launcher));
  }

  // Members are destroyed in reverse order, so the pool outlives everything declared after it.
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
  manifest_.body = manifest(update::testing::base64(keys_.sign(package_)));
  package_reply_.body = package_;
  const update::UpdateOutcome outcome = check(true);
  ASSERT_NO_FATAL_FAILURE(expect_installer_ran_once(outcome));
  const auto requests = server_.requests();
  // Exactly two requests are made: the manifest, asked for as JSON, then the package, asked for as
  // raw bytes.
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
  // 204 means no update and 404 fails before any offer; a tampered or cut-off package fails only
  // after the offer was accepted, so the dialog was asked once.
  const Case cases[] = {
      {"no update", 204, false, false, UpdateResult::kUpToDate, 0},
      {"no manifest", 404, false, false, UpdateResult::kFailed, 0},
      {"tampered package", 200, true, false, UpdateResult::kFailed, 1},
      {"download cut off", 200, false, true, UpdateResult::kFailed, 1},
  };
  for (const Case& c : cases) {
    // Both replies are rebuilt on every pass, so no setting from an earlier case carries over.
    manifest_ = {};
    manifest_.status = c.manifest_status;
    manifest_.body =
        c.manifest_status == 200 ? manifest(update::testing::base64(keys_.sign(package_))) : "";
    package_reply_ = {};
    package_reply_.body = package_;
    if (c.tamper) {
      // Flipping the lowest bit of the last byte changes the package, so the signature made over
      // the original no longer matches it.
      package_reply_.body.back() ^= 1;
    }
    if (c.truncate) {
      // The reply is cut after half the package's bytes have been sent.
      package_reply_.reset_after_body_bytes = package_.size() / 2;
    }
    const update::UpdateOutcome outcome = check(true);
    EXPECT_EQ(outcome.result, c.result) << c.name;
    EXPECT_EQ(dialog_->asked, c.asked) << c.name;
    // An empty unpack folder and no marker lines show that a failed check leaves nothing unpacked
    // and runs nothing.
    EXPECT_TRUE(update::testing::list_folder(unpack_.path()).empty()) << c.name;
    EXPECT_TRUE(probe_.marker_lines().empty()) << c.name;
  }
}

// A package as large as a real installer's, which on an ordinary line takes longer than the
// shop's 10-second limit.
TEST_F(UpdateOverHttpsTest, ASlowThreeMegabytePackageIsInstalled) {
  std::string installer = probe_.script() + "exit 0\n";
  // The fixed seed makes the bytes the same on every run, and random bytes barely compress, which
  // keeps the zip above 3 MiB (3 << 20 = 3145728 bytes).
  std::mt19937 random(12);
  for (std::size_t i = 0; i < std::size_t{3} << 20; ++i) {
    installer += static_cast<char>(random());
  }
  const std::string package = update::testing::make_zip({{"velmora-setup.sh", installer}});
  ASSERT_GT(package.size(), std::size_t{3} << 20);
  manifest_.body = manifest(update::testing::base64(keys_.sign(package)));
  package_reply_.body = package;
  package_reply_.body_chunk_bytes = 32 * 1024;
  // Chunks of 32 KiB every 125 ms are 8 chunks, or 256 KiB, a second, so the 3 MiB take about 12
  // s; the install can succeed only if that total is not held to the 10-second limit.
  package_reply_.body_chunk_pause = std::chrono::milliseconds(125);  // 256 KiB a second
  const update::UpdateOutcome outcome = check(true);
  ASSERT_NO_FATAL_FAILURE(expect_installer_ran_once(outcome));
}

TEST_F(UpdateOverHttpsTest, AStalledDownloadEnds) {
  manifest_.body = manifest(update::testing::base64(keys_.sign(package_)));
  package_reply_.body = package_;
  // Half the package arrives, then a 600 s pause; with a stall time of 2 s the check has to end
  // long before the rest would come.
  package_reply_.body_chunk_bytes = package_.size() / 2;
  package_reply_.body_chunk_pause = std::chrono::seconds(600);
  const update::UpdateOutcome outcome = check(true, std::chrono::seconds(2));
  EXPECT_EQ(outcome.result, UpdateResult::kFailed);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(outcome.failure->message(), "the update package could not be fetched");
  EXPECT_TRUE(update::testing::list_folder(unpack_.path()).empty());
}

// The manifest is not signed: whoever serves it in plain text chooses what is installed.
TEST_F(UpdateOverHttpsTest, NothingIsFetchedOrInstalledOverPlainHttp) {
  // A second server, given no certificate or key, serves plain HTTP and answers through the same
  // routing as the TLS server.
  fixtures::TestServer plain({{}, {}, 0, false}, [this](const fixtures::ReceivedRequest& request) {
    return answer(request);
  });
  const std::string signature = update::testing::base64(keys_.sign(package_));
  struct Case {
    const char* name;
    fixtures::ScriptedReply manifest;
    int asked;
  };
  fixtures::ScriptedReply to_plain;
  to_plain.status = 302;
  // The TLS server answers the manifest request with a redirect to the same path on the plain
  // server.
  to_plain.headers = {{"Location", plain.base_url() + "/stable/manifest.json"}};
  fixtures::ScriptedReply plain_package;
  // This manifest is served over TLS and carries a valid signature, but its package address is on
  // the plain server.
  plain_package.body = manifest(signature, plain.base_url());
  const Case cases[] = {
      {"a redirect to a plain manifest", to_plain, 0},
      {"a package at a plain address", plain_package, 1},
  };
  for (const Case& c : cases) {
    manifest_ = c.manifest;
    package_reply_ = {};
    package_reply_.body = package_;
    const update::UpdateOutcome outcome = check(true);
    EXPECT_EQ(outcome.result, UpdateResult::kFailed) << c.name;
    EXPECT_EQ(dialog_->asked, c.asked) << c.name;
    // No request reaching the plain server shows that the plain address is turned down before any
    // connection, both for the redirect and for the package.
    EXPECT_TRUE(plain.requests().empty()) << c.name;
    EXPECT_TRUE(probe_.marker_lines().empty()) << c.name;
  }
}

TEST_F(UpdateOverHttpsTest, TooLargeAnswersAreNeitherReadNorInstalled) {
  const std::string signature = update::testing::base64(keys_.sign(package_));
  // A manifest that would offer the update, padded to one byte over the limit.
  manifest_.body = manifest(signature);
  // Spaces after the JSON keep it well-formed, so size is the only reason to reject it; if the
  // manifest were 300 bytes long and the limit 1000, 701 spaces would be added.
  manifest_.body.append(update::kMaxManifestBytes + 1 - manifest_.body.size(), ' ');
  package_reply_.body = package_;
  EXPECT_EQ(check(true).result, UpdateResult::kFailed);
  EXPECT_EQ(dialog_->asked, 0);

  manifest_.body = manifest(signature);
  update::UpdateSettings small = settings();
  // A package limit one byte below the package's size rejects it after the offer has been
  // accepted.
  small.max_package_bytes = package_.size() - 1;
  EXPECT_EQ(check(true, small).result, UpdateResult::kFailed);
  // One question, not two, because each check makes a new dialog.
  EXPECT_EQ(dialog_->asked, 1);
  EXPECT_TRUE(update::testing::list_folder(unpack_.path()).empty());
  EXPECT_TRUE(probe_.marker_lines().empty());
}

TEST_F(UpdateOverHttpsTest, DeclinedOfferDownloadsNothing) {
  manifest_.body = manifest(update::testing::base64(keys_.sign(package_)));
  package_reply_.body = package_;
  EXPECT_EQ(check(false).result, UpdateResult::kDeclined);
  // After a declined offer only the manifest request reached the server.
  EXPECT_EQ(server_.requests().size(), 1U);
}

}  // namespace
}  // namespace velmora::app
