/*
 * Keeps the key-derivation labels and associated-data strings equal to the list in a fixture.
 * Fixed labels are compared as constants, and those that carry ids are built by functions and
 * compared with text assembled from the fixture's own label and id order. The last test shows that
 * the way a UUID was written does not change the string built from it.
 */
#include "e2ee/labels.hpp"

#include <gtest/gtest.h>

#include <map>

#include "test_data.hpp"

namespace velmor {
namespace {

// The frozen list that the other parties read must say what the code builds.
TEST(Labels, AgreeWithTheFrozenList) {
  Json labels = test::fixture_file("labels.json");
  std::map<std::string, Uuid> ids;
  const char* names[] = {"user", "key", "track", "file", "recipient_user", "recipient_key", "link_request"};
  // Each name gets its own random id, so arguments passed in the wrong order show up as a
  // mismatch.
  for (const char* name : names) ids[name] = Uuid::random();
  // Appends a bar and the id's text for each listed name, giving label|user|key for two ids. at()
  // throws on a name that is not in the map.
  auto expected = [&](const Json& entry) {
    std::string text = entry["label"].get<std::string>();
    for (const auto& id : entry["ids"]) text += "|" + ids.at(id.get<std::string>()).text();
    return text;
  };
  const Json& info = labels["hkdf_info"];
  const Json& aad = labels["aad"];
  // A constant can match only if its entry lists no ids, since each id would add a bar and a UUID.
  EXPECT_EQ(expected(info["recovery_kek"]), kRecoveryKekLabel);
  EXPECT_EQ(expected(info["device_link_kek"]), kDeviceLinkKekLabel);
  EXPECT_EQ(expected(info["grant_kek"]), kGrantKekLabel);
  EXPECT_EQ(expected(info["identity"]), identity_label(ids["user"], ids["key"]));
  EXPECT_EQ(expected(info["dedupe"]), dedupe_label(ids["user"], ids["key"]));
  EXPECT_EQ(expected(aad["file_key"]), file_key_aad(ids["track"], ids["file"], ids["key"]));
  EXPECT_EQ(expected(aad["account_key"]), account_key_aad(ids["user"], ids["key"]));
  EXPECT_EQ(expected(aad["grant"]), grant_aad(ids["track"], ids["file"], ids["recipient_user"], ids["recipient_key"]));
  EXPECT_EQ(expected(aad["device_link"]), device_link_aad(ids["user"], ids["link_request"], ids["key"]));
}

TEST(Labels, CarryIdsInTheirOneTextWhateverFormTheyCameIn) {
  const std::string lower = "0f8fad5b-d9cb-469f-a165-70867728950e";
  Uuid canonical = *Uuid::parse(lower);
  Uuid key = *Uuid::parse("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  for (const char* form : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
                           "0f8fad5bd9cb469fa16570867728950e", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}) {
    auto parsed = Uuid::parse(form);
    ASSERT_TRUE(parsed) << form;
    EXPECT_EQ(account_key_aad(*parsed, key), account_key_aad(canonical, key)) << form;
  }
  // Pins the literal text too, because comparing two built labels would miss a change that affects
  // both.
  EXPECT_EQ(account_key_aad(canonical, key),
            "velmor/e2ee/v1/account-key|0f8fad5b-d9cb-469f-a165-70867728950e|7c9e6679-7425-40de-944b-e07fc1f90ae7");
}

}  // namespace
}  // namespace velmor
