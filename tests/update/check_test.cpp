/*
 * Runs check_for_update end to end against in-memory fakes. FakeFetcher serves the manifest and
 * the package by address and records each request, its body limit and where each download went.
 * FakeDialog or PendingDialog answers the offer, and RecordingLauncher notes each program started,
 * optionally passing it on to a real launcher. For each test, CheckTest builds a fresh key pair,
 * temporary folders and a signed zip holding the InstallerProbe script, and run_check blocks on a
 * two-worker pool until the check returns. Each test then compares the outcome, its rejection
 * text, the requests made, the questions asked, the starts and what is left in the unpack folder.
 */
#include "update/check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/thread_pool.h"
#include "update/helpers.h"

namespace velmora::update {
namespace {

using testing::base64;
using testing::InstallerProbe;
using testing::list_folder;
using testing::make_zip;
using testing::MinisignKeys;
using testing::read_file;
using testing::TempDir;

// Both addresses are https, so the scheme rule passes by default; the scheme test rewrites the
// start of the package address to make it plain.
constexpr std::string_view kEndpoint = "https://updates.test/stable/manifest.json";
constexpr std::string_view kPackageUrl = "https://updates.test/velmora-1.0.1.zip";

// One recorded fetch. The defaulted equality lets a test compare the whole request list against an
// expected vector in one EXPECT_EQ.
struct Request {
  std::string url;
  std::string accept;
  friend bool operator==(const Request&, const Request&) = default;
};

// Serves answers from memory by address; an address it does not know fails like a refused
// connection, and a body over the limit fails as the HTTP client fails it.
class FakeFetcher final : public Fetcher {
 public:
  // insert_or_assign means serving the same address again replaces the earlier answer instead of
  // keeping the first.
  void serve(std::string_view url, long status, std::string body) {
    answers_.insert_or_assign(std::string(url), FetchedResponse{status, std::move(body)});
  }
  // Has no suspension point of its own; the answer is decided by the shared answer helper.
  runtime::Task<Expected<FetchedResponse>> get(std::string url, std::string accept,
                                               std::uint64_t max_body_bytes) override {
    co_return answer(std::move(url), std::move(accept), max_body_bytes);
  }
  runtime::Task<Expected<long>> download(std::string url, std::string accept,
                                         std::filesystem::path file,
                                         std::uint64_t max_body_bytes) override {
    // Goes through the same answer helper as get, so a refused or oversized package fails before
    // anything is recorded in files or written to disk.
    Expected<FetchedResponse> answered = answer(std::move(url), std::move(accept), max_body_bytes);
    if (!answered) {
      co_return unexpected(std::move(answered).error());
    }
    // The target and its folder's permissions are recorded before writing, so a test can still
    // check the folder's mode after the check has removed that folder.
    files.push_back(file);
    folder_modes.push_back(std::filesystem::status(file.parent_path()).permissions());
    // Fails the test if the check names a file that already exists, so each download must go to a
    // new path.
    EXPECT_FALSE(std::filesystem::exists(file));
    testing::write_file(file, answered->body);
    co_return answered->status;
  }
  std::vector<Request> requests;
  std::vector<std::uint64_t> limits;         // max_body_bytes of each request
  std::vector<std::filesystem::path> files;  // where each download went
  // Permissions of each download's parent folder at the moment of the download, kept in step with
  // files.
  std::vector<std::filesystem::perms> folder_modes;

 private:
  // Logs the request and its limit before the lookup, so failed fetches still appear in requests
  // and limits. An unknown address yields the refusal text, and a body longer than the limit
  // yields the size text. A body exactly at the limit passes, which the private-folder test relies
  // on.
  Expected<FetchedResponse> answer(std::string url, std::string accept,
                                   std::uint64_t max_body_bytes) {
    requests.push_back({url, accept});
    limits.push_back(max_body_bytes);
    const auto it = answers_.find(url);
    if (it == answers_.end()) {
      return fail("connection refused");
    }
    if (it->second.body.size() > max_body_bytes) {
      return fail("the answer is too large");
    }
    return it->second;
  }

  std::map<std::string, FetchedResponse> answers_;
};

// Answers every question at once with the fixed answer and keeps each title and text for later
// comparison.
class FakeDialog final : public OfferDialog {
 public:
  explicit FakeDialog(bool answer) : answer_(answer) {}
  runtime::Task<bool> ask(std::string title, std::string text) override {
    asked.emplace_back(std::move(title), std::move(text));
    co_return answer_;
  }
  std::vector<std::pair<std::string, std::string>> asked;

 private:
  bool answer_;
};

// Answers only when the test says so, from the test's thread.
class PendingDialog final : public OfferDialog {
 public:
  // Fulfils asked when the question arrives, then awaits the test's completion. Because asked is a
  // std::promise, each PendingDialog can be asked only once.
  runtime::Task<bool> ask(std::string, std::string) override {
    asked.set_value();
    co_return co_await answer;
  }
  std::promise<void> asked;
  runtime::Completion<bool> answer;
};

// Hands the outcome to a promise, so a test can spawn the check and wait on it from its own thread
// with a timeout instead of blocking on the pool.
runtime::Task<void> check_into(std::promise<UpdateOutcome>& out, UpdateSettings settings,
                               Fetcher& fetcher, OfferDialog& dialog, Launcher& launcher) {
  out.set_value(co_await check_for_update(std::move(settings), fetcher, dialog, launcher));
}

// A trivial task whose only effect is to fulfil the promise. If it runs while a question is open,
// a worker was free.
runtime::Task<void> signal(std::promise<void>& out) {
  out.set_value();
  co_return;
}

// Records each start, and hands it on to the real launcher when it has one.
class RecordingLauncher final : public Launcher {
 public:
  // real defaults to null, so the launcher only records unless a real launcher is passed in.
  explicit RecordingLauncher(Launcher* real = nullptr) : real_(real) {}
  // Reads the program's bytes before handing it on or failing, so started_content keeps what the
  // check unpacked even when the check removes the folder afterwards. When a real launcher is
  // given, failure is never consulted.
  Expected<void> start(const std::filesystem::path& program) override {
    started.push_back(program);
    started_content.push_back(read_file(program));
    if (real_ != nullptr) {
      return real_->start(program);
    }
    if (failure) {
      return unexpected(*failure);
    }
    return {};
  }
  std::vector<std::filesystem::path> started;
  std::vector<std::string> started_content;
  // When set and no real launcher is given, each start is recorded and then returns this error.
  std::optional<Error> failure;

 private:
  Launcher* real_;
};

class CheckTest : public ::testing::Test {
 protected:
  // probe_ is declared after work_, so work_'s folder exists when the probe creates its FIFO
  // there. package_ is a zip with one entry, the probe's script, under the name the check is
  // expected to start.
  CheckTest() : probe_(work_.path()) {
    package_ = make_zip({{"velmora-setup.sh", probe_.script()}});
  }

  // The running version is 1.0.0, the baseline every served manifest version is compared against.
  // unpack_parent is the temporary folder each test inspects for leftovers.
  UpdateSettings settings() const {
    UpdateSettings s;
    s.product_name = "Velmora Scanner";
    s.current_version = SemanticVersion::parse("1.0.0").value();
    s.endpoint = std::string(kEndpoint);
    s.public_key = keys_.public_key_setting();
    s.unpack_parent = unpack_.path();
    return s;
  }

  // Builds a manifest with fixed notes. By default the url and signature sit under linux-x86_64,
  // next to a windows entry with a different url and an empty signature, so a package request to
  // kPackageUrl shows the linux entry was chosen. With top_level they sit at the manifest's top
  // level, and no platforms object is written.
  static std::string manifest(std::string_view version, std::string_view signature,
                              bool top_level = false) {
    const std::string release = "\"url\": \"" + std::string(kPackageUrl) + "\", \"signature\": \"" +
                                std::string(signature) + "\"";
    return "{\"version\": \"" + std::string(version) +
           "\", \"notes\": \"- faster reading\\n- fixes\", \"pub_date\": "
           "\"2024-05-01T10:00:00Z\", " +
           (top_level ? release
                      : "\"platforms\": {\"windows-x86_64\": {\"url\": \"https://x/w.zip\", "
                        "\"signature\": \"\"}, \"linux-x86_64\": {" +
                            release + "}}") +
           "}";
  }

  // Signs package_ with keys_ in the default, non-legacy form and base64-encodes the whole
  // signature file, which is the form the manifest carries.
  std::string good_signature() const { return base64(keys_.sign(package_)); }

  // block_on runs the check on pool_ and returns its outcome. The shorter overload uses settings()
  // unchanged.
  UpdateOutcome run_check(FakeFetcher& fetcher, FakeDialog& dialog, Launcher& launcher,
                          UpdateSettings s) {
    return runtime::block_on(pool_, check_for_update(std::move(s), fetcher, dialog, launcher));
  }
  UpdateOutcome run_check(FakeFetcher& fetcher, FakeDialog& dialog, Launcher& launcher) {
    return run_check(fetcher, dialog, launcher, settings());
  }

  // An empty string stands for no failure, so cases that must succeed compare against "".
  static std::string failure_of(const UpdateOutcome& outcome) {
    return outcome.failure ? outcome.failure->rejection_text() : "";
  }

  runtime::ThreadPool pool_{2};
  MinisignKeys keys_;
  TempDir work_;
  TempDir unpack_;
  InstallerProbe probe_;
  std::string package_;
};

// The check must ask for the manifest as JSON and the package as an octet stream; tests compare
// these exact pairs.
const Request kManifestRequest{std::string(kEndpoint), "application/json"};
const Request kPackageRequest{std::string(kPackageUrl), "application/octet-stream"};

// Every case must stop after the single manifest request, with no question and no start. Equal
// versions, with or without a v or build metadata, older versions, pre-releases of the running
// version and a 204 all count as up to date. Other statuses, a refused connection, bad JSON or a
// missing platform entry fail. For example, 1.0.0-rc.1 ranks below the running 1.0.0, so nothing
// is offered.
TEST_F(CheckTest, OffersNothingWithoutANewerVersion) {
  struct Case {
    std::string name;
    std::optional<FetchedResponse> answer;  // none: the connection fails
    UpdateResult result;
    std::string failure;
  };
  const std::string signature = good_signature();
  const std::vector<Case> cases = {
      {"same version", FetchedResponse{200, manifest("1.0.0", signature)}, UpdateResult::kUpToDate,
       ""},
      {"same version with v", FetchedResponse{200, manifest("v1.0.0", signature)},
       UpdateResult::kUpToDate, ""},
      {"same version with build metadata", FetchedResponse{200, manifest("1.0.0+2", signature)},
       UpdateResult::kUpToDate, ""},
      {"older version", FetchedResponse{200, manifest("0.9.9", signature)}, UpdateResult::kUpToDate,
       ""},
      {"pre-release of the running version",
       FetchedResponse{200, manifest("1.0.0-rc.1", signature)}, UpdateResult::kUpToDate, ""},
      {"no content", FetchedResponse{204, ""}, UpdateResult::kUpToDate, ""},
      {"not found", FetchedResponse{404, "not here"}, UpdateResult::kFailed,
       "the update manifest request was answered with status 404"},
      {"server error", FetchedResponse{503, ""}, UpdateResult::kFailed,
       "the update manifest request was answered with status 503"},
      {"connection refused", std::nullopt, UpdateResult::kFailed,
       "the update manifest could not be fetched: connection refused"},
      {"not JSON", FetchedResponse{200, "<html>update</html>"}, UpdateResult::kFailed,
       "invalid update manifest: expected value at line 1 column 1"},
      {"no entry for this platform",
       FetchedResponse{200, R"({"version": "1.0.1", "notes": "", "pub_date": "2024-05-01T10:00:00Z",
           "platforms": {"windows-x86_64": {"url": "https://x/w.zip", "signature": "c2ln"}}})"},
       UpdateResult::kFailed, "invalid update manifest: no release for platform `linux-x86_64`"},
  };
  // Fresh fakes for each case, so requests and questions from one case cannot leak into the next.
  for (const Case& c : cases) {
    FakeFetcher fetcher;
    if (c.answer) {
      fetcher.serve(kEndpoint, c.answer->status, c.answer->body);
    }
    FakeDialog dialog(true);
    RecordingLauncher launcher;
    const UpdateOutcome outcome = run_check(fetcher, dialog, launcher);
    EXPECT_EQ(outcome.result, c.result) << c.name;
    EXPECT_EQ(failure_of(outcome), c.failure) << c.name;
    // No case here may ask the program to end.
    EXPECT_EQ(outcome.exit_code(), std::nullopt) << c.name;
    EXPECT_EQ(fetcher.requests, std::vector<Request>{kManifestRequest}) << c.name;
    EXPECT_TRUE(dialog.asked.empty()) << c.name;
    EXPECT_TRUE(launcher.started.empty()) << c.name;
  }
}

// Declining must stop before the package is fetched, even though it is served. The dialog shows
// the version without a leading v, so v1.0.1 appears as 1.0.1, and it quotes the manifest's notes
// after the heading.
TEST_F(CheckTest, OffersANewerVersionAndDeclinedDownloadsNothing) {
  struct Case {
    std::string version;
    std::string shown;
  };
  const std::vector<Case> cases = {{"1.0.1", "1.0.1"},
                                   {"v1.0.1", "1.0.1"},
                                   {"1.0.1-beta.2", "1.0.1-beta.2"},
                                   {"2.0.0", "2.0.0"}};
  for (const Case& c : cases) {
    FakeFetcher fetcher;
    fetcher.serve(kEndpoint, 200, manifest(c.version, good_signature()));
    fetcher.serve(kPackageUrl, 200, package_);
    FakeDialog dialog(false);
    RecordingLauncher launcher;
    const UpdateOutcome outcome = run_check(fetcher, dialog, launcher);
    EXPECT_EQ(outcome.result, UpdateResult::kDeclined) << c.version;
    EXPECT_EQ(outcome.exit_code(), std::nullopt);
    ASSERT_EQ(dialog.asked.size(), 1U) << c.version;
    // The trailing space is part of the expected title.
    EXPECT_EQ(dialog.asked[0].first, "A new version of Velmora Scanner is available! ");
    EXPECT_EQ(dialog.asked[0].second,
              "Velmora Scanner " + c.shown +
                  " is now available -- you have 1.0.0.\n\nWould you like to install it "
                  "now?\n\nRelease Notes:\n- faster reading\n- fixes");
    EXPECT_EQ(fetcher.requests, std::vector<Request>{kManifestRequest}) << c.version;
    EXPECT_TRUE(launcher.started.empty());
    EXPECT_EQ(list_folder(unpack_.path()), std::vector<std::string>{});
  }
}

// Three manifest shapes must each lead to one start of velmora-setup.sh from a subfolder of the
// unpack folder, carrying the probe script's bytes. The shapes are a platform entry, a legacy-form
// signature, and a top-level url and signature. The last uses 1.0.1-rc.1, which still ranks above
// 1.0.0.
TEST_F(CheckTest, InstallsAVerifiedPackage) {
  struct Case {
    std::string name;
    std::string manifest;
  };
  const std::vector<Case> cases = {
      {"platform entry", manifest("1.0.1", good_signature())},
      {"legacy signature", manifest("1.0.1", base64(keys_.sign(package_, true)))},
      {"top-level url and signature", manifest("1.0.1-rc.1", good_signature(), true)},
  };
  for (const Case& c : cases) {
    FakeFetcher fetcher;
    fetcher.serve(kEndpoint, 200, c.manifest);
    fetcher.serve(kPackageUrl, 200, package_);
    FakeDialog dialog(true);
    RecordingLauncher launcher;
    const UpdateOutcome outcome = run_check(fetcher, dialog, launcher);
    EXPECT_EQ(outcome.result, UpdateResult::kInstallerStarted) << failure_of(outcome);
    // A started installer is the case that yields exit code 0, the sign that the program should
    // end.
    EXPECT_EQ(outcome.exit_code(), std::optional<int>(0)) << c.name;
    EXPECT_EQ(fetcher.requests, (std::vector<Request>{kManifestRequest, kPackageRequest}));
    ASSERT_EQ(launcher.started.size(), 1U) << c.name;
    EXPECT_EQ(launcher.started[0].filename(), "velmora-setup.sh");
    EXPECT_EQ(launcher.started[0].parent_path().parent_path(), unpack_.path());
    EXPECT_EQ(launcher.started_content[0], probe_.script());
  }
}

// Setting max_package_bytes to exactly the package size shows the limit is inclusive. The first
// run passes and records the limits kMaxManifestBytes and the package size; the same settings then
// refuse a package one byte larger.
TEST_F(CheckTest, ThePackageIsDownloadedIntoAPrivateFolderWithinItsLimit) {
  FakeFetcher fetcher;
  fetcher.serve(kEndpoint, 200, manifest("1.0.1", good_signature()));
  fetcher.serve(kPackageUrl, 200, package_);
  FakeDialog dialog(true);
  RecordingLauncher launcher;
  UpdateSettings s = settings();
  s.max_package_bytes = package_.size();
  const UpdateOutcome outcome = run_check(fetcher, dialog, launcher, s);
  ASSERT_EQ(outcome.result, UpdateResult::kInstallerStarted) << failure_of(outcome);
  EXPECT_EQ(fetcher.limits, (std::vector<std::uint64_t>{kMaxManifestBytes, package_.size()}));
  ASSERT_EQ(fetcher.files.size(), 1U);
  const std::filesystem::path download_folder = fetcher.files[0].parent_path();
  EXPECT_EQ(download_folder.parent_path(), unpack_.path());
  EXPECT_TRUE(download_folder.filename().string().starts_with("velmora-download-"));
  // owner_all alone, with no group or other bits: mode 0700.
  EXPECT_EQ(fetcher.folder_modes[0], std::filesystem::perms::owner_all);
  // The package is gone once its installer is out; the installer's own folder stays.
  EXPECT_FALSE(std::filesystem::exists(download_folder));
  ASSERT_EQ(launcher.started.size(), 1U);
  EXPECT_EQ(list_folder(unpack_.path()),
            std::vector<std::string>{launcher.started[0].parent_path().filename().string()});

  FakeFetcher larger;
  larger.serve(kEndpoint, 200, manifest("1.0.1", good_signature()));
  larger.serve(kPackageUrl, 200, package_ + "!");
  // The first run's installer folder is removed first, so the refused run can be shown to leave
  // the unpack folder empty.
  std::filesystem::remove_all(launcher.started[0].parent_path());
  const UpdateOutcome refused = run_check(larger, dialog, launcher, s);
  EXPECT_EQ(refused.result, UpdateResult::kFailed);
  EXPECT_EQ(failure_of(refused),
            "the update package could not be fetched: the answer is too large");
  // Still one start, since the refused run started nothing.
  EXPECT_EQ(launcher.started.size(), 1U);
  EXPECT_EQ(list_folder(unpack_.path()), std::vector<std::string>{});
}

TEST_F(CheckTest, OnlyHttpsAddressesAreAskedOrDownloadedFrom) {
  std::string plain_package = manifest("1.0.1", good_signature());
  // Replaces the first five characters of the package address, https, with http. The rest of the
  // manifest and its signature are left as they were.
  plain_package.replace(plain_package.find(kPackageUrl), 5, "http");
  struct Case {
    std::string name;
    std::string endpoint;
    std::string manifest;
    std::vector<Request> requests;
    std::size_t asked;
    std::string failure;
  };
  // A plain endpoint fails before any request. A plain package address fails after the manifest
  // and the question, but before any download.
  const std::vector<Case> cases = {
      {"plain endpoint",
       "http://updates.test/stable/manifest.json",
       manifest("1.0.1", good_signature()),
       {},
       0,
       "the update endpoint is not an https address"},
      {"plain package",
       std::string(kEndpoint),
       plain_package,
       {kManifestRequest},
       1,
       "the update package is not at an https address"},
  };
  for (const Case& c : cases) {
    FakeFetcher fetcher;
    fetcher.serve(c.endpoint, 200, c.manifest);
    // The plain package address is served too, so a failure can only come from the scheme rule,
    // not from a refused connection.
    fetcher.serve("http://updates.test/velmora-1.0.1.zip", 200, package_);
    FakeDialog dialog(true);
    RecordingLauncher launcher;
    UpdateSettings s = settings();
    s.endpoint = c.endpoint;
    const UpdateOutcome outcome = run_check(fetcher, dialog, launcher, s);
    EXPECT_EQ(outcome.result, UpdateResult::kFailed) << c.name;
    EXPECT_EQ(failure_of(outcome), c.failure) << c.name;
    EXPECT_EQ(fetcher.requests, c.requests) << c.name;
    EXPECT_EQ(dialog.asked.size(), c.asked) << c.name;
    EXPECT_TRUE(launcher.started.empty()) << c.name;
  }

  // The scheme's letters may be of either case.
  FakeFetcher fetcher;
  // A 204 ends the check as up to date, which is enough to show that the uppercase scheme was
  // accepted.
  fetcher.serve("HTTPS://updates.test/stable/manifest.json", 204, "");
  FakeDialog dialog(true);
  RecordingLauncher launcher;
  UpdateSettings s = settings();
  s.endpoint = "HTTPS://updates.test/stable/manifest.json";
  EXPECT_EQ(run_check(fetcher, dialog, launcher, s).result, UpdateResult::kUpToDate);
}

// Notes are cut by characters, not bytes. kMaxShownNotesCharacters letters, or the same number of
// umlauts at twice as many bytes, are shown whole. One more character beyond the limit, of either
// byte length, is replaced by a single ellipsis.
TEST_F(CheckTest, LongNotesAreCutToWhatADialogShows) {
  std::string umlauts;
  for (std::size_t i = 0; i < kMaxShownNotesCharacters; ++i) {
    umlauts += "\xC3\xA4";
  }
  const std::string letters(kMaxShownNotesCharacters, 'a');
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::pair<std::string, std::string> cases[] = {
      {letters, letters},
      {letters + "b", letters + ellipsis},
      {umlauts, umlauts},
      {umlauts + "\xF0\x9F\x93\xA6", umlauts + ellipsis},
  };
  for (const auto& [notes, shown] : cases) {
    FakeFetcher fetcher;
    // The manifest is written inline with a top-level url and signature, so the notes can be any
    // text.
    fetcher.serve(kEndpoint, 200,
                  R"({"version": "1.0.1", "notes": ")" + notes +
                      R"(", "pub_date": "2024-05-01T10:00:00Z", "url": ")" +
                      std::string(kPackageUrl) + R"(", "signature": ")" + good_signature() + "\"}");
    FakeDialog dialog(false);
    RecordingLauncher launcher;
    EXPECT_EQ(run_check(fetcher, dialog, launcher).result, UpdateResult::kDeclined);
    ASSERT_EQ(dialog.asked.size(), 1U);
    const std::string& text = dialog.asked[0].second;
    const std::string heading = "Release Notes:\n";
    // Compares only what follows the heading, which shows the cut notes end the dialog text.
    EXPECT_EQ(text.substr(text.find(heading) + heading.size()), shown) << notes.size();
  }
}

// With a one-worker pool, the second task can only run while the dialog is open if the check gave
// up its worker during the await. A held worker would make the second wait time out after 60
// seconds.
TEST_F(CheckTest, AnOpenQuestionHoldsNoWorker) {
  using namespace std::chrono_literals;
  runtime::ThreadPool one_worker(1);
  FakeFetcher fetcher;
  fetcher.serve(kEndpoint, 200, manifest("1.0.1", good_signature()));
  PendingDialog dialog;
  RecordingLauncher launcher;
  std::promise<UpdateOutcome> outcome;
  std::future<UpdateOutcome> finished = outcome.get_future();
  // Spawned rather than run with block_on, so the test thread stays free to answer the question.
  runtime::spawn(one_worker, check_into(outcome, settings(), fetcher, dialog, launcher));
  ASSERT_EQ(dialog.asked.get_future().wait_for(60s), std::future_status::ready);

  std::promise<void> other;
  runtime::spawn(one_worker, signal(other));
  EXPECT_EQ(other.get_future().wait_for(60s), std::future_status::ready);

  // Completing with false resumes the check, which then returns declined.
  dialog.answer.complete(false);
  ASSERT_EQ(finished.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(finished.get().result, UpdateResult::kDeclined);
}

// DetachedLauncher really starts the probe script. wait_for_run returns once the script writes its
// FIFO byte, and a single marker line shows it ran exactly once.
TEST_F(CheckTest, TheInstallerRunsOnceAndTheProgramEnds) {
  FakeFetcher fetcher;
  fetcher.serve(kEndpoint, 200, manifest("1.0.1", good_signature()));
  fetcher.serve(kPackageUrl, 200, package_);
  FakeDialog dialog(true);
  DetachedLauncher real;
  RecordingLauncher launcher(&real);
  const UpdateOutcome outcome = run_check(fetcher, dialog, launcher);
  ASSERT_EQ(outcome.result, UpdateResult::kInstallerStarted) << failure_of(outcome);
  EXPECT_EQ(outcome.exit_code(), std::optional<int>(0));
  ASSERT_TRUE(probe_.wait_for_run());
  EXPECT_EQ(launcher.started.size(), 1U);
  EXPECT_EQ(probe_.marker_lines().size(), 1U);
}

// Each case fails after the question, with nothing started, unpacked or left behind. An unreadable
// or non-base64 signature fails before the download. A signature over other bytes, one by another
// key, or a changed or truncated package fails after the download. A 404 fails by status. Validly
// signed bytes that are not a zip fail only at unpacking, which shows the signature is checked
// first.
TEST_F(CheckTest, NeverUnpacksOrRunsAPackageThatFailsItsCheck) {
  const MinisignKeys other;
  std::string tampered = package_;
  // Flips one bit in the middle byte, keeping the size the same while breaking the signature
  // match.
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x20);
  const std::string not_a_zip = "MZ this is no archive";
  struct Case {
    std::string name;
    std::string signature;  // as served in the manifest
    long package_status;
    std::string package;
    std::vector<Request> requests;
    std::string failure;
  };
  const std::vector<Request> both = {kManifestRequest, kPackageRequest};
  const std::vector<Request> manifest_only = {kManifestRequest};
  const std::vector<Case> cases = {
      {"unreadable signature", "bm90IGEgc2lnbmF0dXJl", 200, package_, manifest_only,
       "invalid update signature: expected 4 lines, found 1"},
      {"signature not base64", "#", 200, package_, manifest_only,
       "invalid update signature: not base64"},
      {"signature of other bytes", base64(keys_.sign("other bytes")), 200, package_, both,
       "the update package failed its signature check: the package does not match its "
       "signature"},
      {"signature by another key", base64(other.sign(package_)), 200, package_, both,
       "the update package failed its signature check: the package was signed by another key"},
      {"tampered package", good_signature(), 200, tampered, both,
       "the update package failed its signature check: the package does not match its "
       "signature"},
      {"truncated download", good_signature(), 200, package_.substr(0, package_.size() - 10), both,
       "the update package failed its signature check: the package does not match its "
       "signature"},
      {"package not found", good_signature(), 404, package_, both,
       "the update package request was answered with status 404"},
      {"signed bytes that are no archive", base64(keys_.sign(not_a_zip)), 200, not_a_zip, both,
       "the update package could not be unpacked: not a zip archive: Not a zip archive"},
  };
  for (const Case& c : cases) {
    FakeFetcher fetcher;
    fetcher.serve(kEndpoint, 200, manifest("1.0.1", c.signature));
    fetcher.serve(kPackageUrl, c.package_status, c.package);
    FakeDialog dialog(true);
    RecordingLauncher launcher;
    const UpdateOutcome outcome = run_check(fetcher, dialog, launcher);
    EXPECT_EQ(outcome.result, UpdateResult::kFailed) << c.name;
    EXPECT_EQ(failure_of(outcome), c.failure) << c.name;
    EXPECT_EQ(outcome.exit_code(), std::nullopt) << c.name;
    EXPECT_EQ(fetcher.requests, c.requests) << c.name;
    EXPECT_EQ(dialog.asked.size(), 1U) << c.name;
    EXPECT_TRUE(launcher.started.empty()) << c.name;
    EXPECT_EQ(list_folder(unpack_.path()), std::vector<std::string>{}) << c.name;
  }
  // The probe appends to its marker each time it runs, so an empty marker across all cases shows
  // no installer ran.
  EXPECT_TRUE(probe_.marker_lines().empty());
}

// Both an empty key and a one-line key must end the check before any request or question.
TEST_F(CheckTest, AnUnusableKeyEndsTheCheckBeforeAnyRequest) {
  for (const std::string key : {"", "bm8ga2V5"}) {
    FakeFetcher fetcher;
    fetcher.serve(kEndpoint, 200, manifest("1.0.1", good_signature()));
    FakeDialog dialog(true);
    RecordingLauncher launcher;
    UpdateSettings s = settings();
    s.public_key = key;
    const UpdateOutcome outcome = run_check(fetcher, dialog, launcher, s);
    EXPECT_EQ(outcome.result, UpdateResult::kFailed);
    EXPECT_EQ(failure_of(outcome), key.empty()
                                       ? "invalid update public key: no key is configured"
                                       : "invalid update public key: expected 2 lines, found 1");
    EXPECT_TRUE(fetcher.requests.empty());
    EXPECT_TRUE(dialog.asked.empty());
  }
}

// The launcher records the start and then returns the error. The check must pass the error's text
// through and remove the unpacked installer, leaving the unpack folder empty.
TEST_F(CheckTest, AFailedStartRemovesTheUnpackedInstaller) {
  FakeFetcher fetcher;
  fetcher.serve(kEndpoint, 200, manifest("1.0.1", good_signature()));
  fetcher.serve(kPackageUrl, 200, package_);
  FakeDialog dialog(true);
  RecordingLauncher launcher;
  launcher.failure = Error("cannot start the installer", {"Permission denied"});
  const UpdateOutcome outcome = run_check(fetcher, dialog, launcher);
  EXPECT_EQ(outcome.result, UpdateResult::kFailed);
  EXPECT_EQ(failure_of(outcome), "cannot start the installer: Permission denied");
  EXPECT_EQ(outcome.exit_code(), std::nullopt);
  EXPECT_EQ(launcher.started.size(), 1U);
  EXPECT_EQ(list_folder(unpack_.path()), std::vector<std::string>{});
}

// The installer's folder outlives the program that started it; the next start's check removes
// what an earlier run left, once it is a day old, and nothing else.
TEST_F(CheckTest, TheNextCheckRemovesAnEarlierRunsFoldersOnceADayOld) {
  namespace fs = std::filesystem;
  // Creates a folder holding one file, then sets its mode, and sets its write time last, so that
  // adding the file cannot move the time forward again.
  const auto folder = [&](const std::string& name, fs::perms mode, std::chrono::hours age) {
    const fs::path path = unpack_.path() / name;
    fs::create_directory(path);
    std::ofstream(path / "install-velmora-scanner") << "#!/bin/sh\n";
    fs::permissions(path, mode);
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    return path;
  };
  const fs::perms owner = fs::perms::owner_all;
  // Of these folders, only the exact-length velmora-update and velmora-download names that are
  // owner-only and over a day old are removed: aB3dE9 at 25 hours and x1Y2z3 at 48. Fresh1 at 23
  // hours, the group-readable folder, the longer name and the other program's folder are kept.
  folder("velmora-update-aB3dE9", owner, std::chrono::hours(25));
  folder("velmora-download-x1Y2z3", owner, std::chrono::hours(48));
  folder("velmora-update-Fresh1", owner, std::chrono::hours(23));
  folder("velmora-update-shared", owner | fs::perms::group_read | fs::perms::group_exec,
         std::chrono::hours(48));
  folder("velmora-update-longer-name", owner, std::chrono::hours(48));
  folder("other-program-abcdef", owner, std::chrono::hours(48));
  // A link named like a leftover, to an old folder that is not one.
  const fs::path target = folder("kept-target", owner, std::chrono::hours(48));
  // The expected listing keeps both this link and its target's file, so a matching link is neither
  // followed nor removed.
  fs::create_directory_symlink(target, unpack_.path() / "velmora-update-Link01");

  FakeFetcher fetcher;
  fetcher.serve(kEndpoint, 204, "");
  FakeDialog dialog(false);
  RecordingLauncher launcher;
  // A 204 ends the check at once, so any removal must come from the cleanup the check does first.
  EXPECT_EQ(run_check(fetcher, dialog, launcher).result, UpdateResult::kUpToDate);

  EXPECT_EQ(list_folder(unpack_.path()),
            (std::vector<std::string>{"kept-target", "other-program-abcdef",
                                      "velmora-update-Fresh1", "velmora-update-Link01",
                                      "velmora-update-longer-name", "velmora-update-shared"}));
  EXPECT_TRUE(fs::exists(target / "install-velmora-scanner"));
}

}  // namespace
}  // namespace velmora::update
