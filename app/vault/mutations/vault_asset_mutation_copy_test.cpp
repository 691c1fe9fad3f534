/*
 * Checks the outcome sentences through the public function alone. One table of English texts
 * serves both as the expected values and as the list of outcomes that the tests walk through.
 */
#include "app/vault/mutations/vault_asset_mutation_copy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zelvane {
namespace {

using Message = VaultAssetMutationMessage;

// An outcome missing from this table is tested in no language, so a new enumerator needs a row
// here as well.
const std::vector<std::pair<Message, std::string>> kEnglish = {
    {Message::editSynced, "Asset updated and synced."},
    {Message::editPendingDurability,
     "Asset updated. Available on all your devices; for beneficiaries from the next sealing."},
    {Message::editQueued, "Asset updated locally. Sync is pending."},
    {Message::withdrawPending, "The sealed version will be withdrawn once the edit is uploaded."},
    {Message::bindingFailure, "Asset not updated: the encrypted data does not match the authorized key."},
    {Message::editRejected, "Edit rejected by the server: you can retry or discard it."},
    {Message::deleteSynced, "Asset deleted and synced."},
    {Message::deleteQueued, "Asset hidden locally. Remote deletion is queued."},
    {Message::deleteRejected, "Deletion rejected by the server: you can retry or discard it."},
    {Message::deleteNotSynced, "Delete not synced: pair this device before deleting this asset from the server."},
    {Message::writingNotSetUp,
     "New assets cannot be created offline yet: connect once to set up writing on this device, then try again."},
};

// "nl" stands for a language without texts and the empty string for a missing code; both must give
// exactly the English sentence.
TEST(VaultAssetMutationCopyTest, EnglishTextsAndTheEnglishFallback) {
  for (const auto& [message, text] : kEnglish) {
    SCOPED_TRACE(text);
    EXPECT_EQ(vaultAssetMutationMessage(message, "en"), text);
    EXPECT_EQ(vaultAssetMutationMessage(message, "nl"), text);
    EXPECT_EQ(vaultAssetMutationMessage(message, ""), text);
  }
}

// Comparing with the English text catches a translation that silently falls back.
TEST(VaultAssetMutationCopyTest, EveryOtherLanguageHasItsOwnTextForEveryOutcome) {
  for (const char* language : {"ar", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "zh"}) {
    SCOPED_TRACE(language);
    std::set<std::string> texts;
    for (const auto& [message, english] : kEnglish) {
      const std::string text = vaultAssetMutationMessage(message, language);
      EXPECT_FALSE(text.empty());
      EXPECT_NE(text, english);
      texts.insert(text);
    }
    // The set drops duplicates, so with eleven outcomes a size of ten would mean that two of them
    // share a sentence in this language.
    EXPECT_EQ(texts.size(), kEnglish.size());
  }
  // The loop cannot notice two languages or two outcomes swapped as a whole, so two exact
  // sentences are pinned.
  EXPECT_EQ(vaultAssetMutationMessage(Message::editQueued, "de"),
            "Vermögenswert lokal aktualisiert. Die Synchronisierung steht noch aus.");
  EXPECT_EQ(vaultAssetMutationMessage(Message::deleteSynced, "ja"), "資産を削除し、同期しました。");
}

}  // namespace
}  // namespace zelvane
