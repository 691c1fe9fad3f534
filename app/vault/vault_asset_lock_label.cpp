// Each text in the order ar, de, en, es, fr, it, ja, ko, pt, ru, zh.
#include "app/vault/vault_asset_lock_label.h"

#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

// Shown for keyUnavailable. Designated initializers must follow the declaration order of the
// members, so a new language goes in the same place here as in LocalizedCatalogText.
constexpr LocalizedCatalogText kUnlockToOpen{.ar = "افتح القفل للعرض",
                                             .de = "Zum Öffnen entsperren",
                                             .en = "Unlock to open",
                                             .es = "Desbloquea para abrir",
                                             .fr = "Déverrouiller pour ouvrir",
                                             .it = "Sblocca per aprire",
                                             .ja = "開くにはロックを解除",
                                             .ko = "열려면 잠금 해제",
                                             .pt = "Desbloqueie para abrir",
                                             .ru = "Разблокируйте, чтобы открыть",
                                             .zh = "解锁后打开"};

// Shown for unreadable. Unlike the text above, it offers the owner no action.
constexpr LocalizedCatalogText kNotReadable{.ar = "لا يمكن قراءة العنصر على هذا الجهاز",
                                            .de = "Element auf diesem Gerät nicht lesbar",
                                            .en = "Item not readable on this device",
                                            .es = "Elemento no legible en este dispositivo",
                                            .fr = "Élément illisible sur cet appareil",
                                            .it = "Elemento non leggibile su questo dispositivo",
                                            .ja = "この端末では項目を読み取れません",
                                            .ko = "이 기기에서 항목을 읽을 수 없음",
                                            .pt = "Item não legível neste dispositivo",
                                            .ru = "Элемент нельзя прочитать на этом устройстве",
                                            .zh = "此设备无法读取该项目"};

}  // namespace

// The availability picks the text and byLocale picks the language, so keyUnavailable with "nl",
// which has no text here, gives "Unlock to open".
std::optional<std::string> vaultAssetLockLabel(VaultAssetAvailability availability, std::string_view languageCode) {
  // There is no default case, so a compiler with switch warnings on can report an enumerator that
  // is added later and not handled here.
  switch (availability) {
    case VaultAssetAvailability::available:
      return std::nullopt;
    case VaultAssetAvailability::keyUnavailable:
      // Copied into a string of its own, so the caller can keep the label without depending on the
      // table.
      return std::string(byLocale(languageCode, kUnlockToOpen));
    case VaultAssetAvailability::unreadable:
      return std::string(byLocale(languageCode, kNotReadable));
  }
  // Reached only by a value outside the three cases, which then gets no label, just like an
  // available asset.
  return std::nullopt;
}

}  // namespace zelvane
