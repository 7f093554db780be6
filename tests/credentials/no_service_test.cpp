// A session bus on which no secret service runs, and none can be started: run through
// `run-with-keyring --bus-only`. Every operation fails with kUnreachable; the login loads as
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "credentials/credentials.h"
#include "credentials/secret_store.h"
#include "credentials/secret_store_libsecret.h"

namespace velmora::credentials {
namespace {

TEST(NoServiceTest, EveryOperationFailsAsUnreachable) {
  ASSERT_NE(std::getenv("VELMORA_TEST_KEYRING"), nullptr)
      << "run through tests/fixtures/keyring/run-with-keyring --bus-only";
  LibsecretStore store;
  const auto saved = save_credentials(store, "Velmora Scanner", "u", "p");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind, StoreErrorKind::kUnreachable) << saved.error().detail;
  EXPECT_EQ(saved.error().message, "the credential store cannot be reached");

  const auto deleted = delete_credentials(store, "Velmora Scanner");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().kind, StoreErrorKind::kUnreachable) << deleted.error().detail;

  EXPECT_EQ(load_credentials(store, "Velmora Scanner"), std::nullopt);
}

}  // namespace
}  // namespace velmora::credentials
