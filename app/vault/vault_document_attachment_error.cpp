/*
 * Turns a failed document attachment into one of two localized sentences. A caught exception is
 * first reduced to its text, and the text overload then looks for the size limit's code in it.
 * Whatever lacks that code, including a null or unknown failure, ends in the general upload
 * sentence.
 */
#include "app/vault/vault_document_attachment_error.h"

#include "app/records/vault_asset_catalog_texts.h"

namespace zelvane {
namespace {

constexpr LocalizedCatalogText kTooLarge{
    .ar = "الملف كبير جدًا: يقبل Zelvane حتى 25 ميغابايت لكل أصل.",
    .de = "Datei zu groß: Zelvane akzeptiert bis zu 25 MB pro Vermögenswert.",
    .en = "File too large: Zelvane accepts up to 25 MB per asset.",
    .es = "Archivo demasiado grande: Zelvane acepta hasta 25 MB por activo.",
    .fr = "Fichier trop volumineux : Zelvane accepte jusqu’à 25 Mo par actif.",
    .it = "File troppo grande: Zelvane accetta fino a 25 MB per asset.",
    .ja = "ファイルが大きすぎます：Zelvane が受け付けるのは資産ごとに 25 MB までです。",
    .ko = "파일이 너무 큽니다: Zelvane은 자산당 최대 25MB까지 허용합니다.",
    .pt = "Arquivo grande demais: o Zelvane aceita até 25 MB por ativo.",
    .ru = "Файл слишком большой: Zelvane принимает до 25 МБ на один актив.",
    .zh = "文件过大：Zelvane 每项资产最多接受 25 MB。",
};

constexpr LocalizedCatalogText kUploadFailed{
    .ar = "خطأ في تحميل الملف: اختر المستند مرة أخرى وحاول مجددًا.",
    .de = "Fehler beim Hochladen: Wählen Sie das Dokument erneut aus und versuchen Sie es noch einmal.",
    .en = "File upload error: select the document again and try again.",
    .es = "Error al subir el archivo: vuelve a seleccionar el documento e inténtalo de nuevo.",
    .fr = "Erreur d’envoi du fichier : sélectionnez à nouveau le document et réessayez.",
    .it = "Errore di caricamento del file: seleziona di nuovo il documento e riprova.",
    .ja = "ファイルのアップロードエラー：もう一度書類を選択して、やり直してください。",
    .ko = "파일 업로드 오류: 문서를 다시 선택한 뒤 다시 시도하세요.",
    .pt = "Erro ao enviar o arquivo: selecione o documento novamente e tente de novo.",
    .ru = "Ошибка загрузки файла: выберите документ ещё раз и повторите попытку.",
    .zh = "文件上传错误：请重新选择文档后再试。",
};

}  // namespace

std::string localizedDocumentAttachmentError(std::string_view languageCode, std::string_view failureText) {
  // A substring search rather than an equality test, so "read refused:
  // encrypted_package_file_too_large" counts as the size failure too.
  const bool tooLarge = failureText.find(kAttachmentTooLargeCode) != std::string_view::npos;
  return std::string(byLocale(languageCode, tooLarge ? kTooLarge : kUploadFailed));
}

std::string localizedDocumentAttachmentError(std::string_view languageCode, std::exception_ptr failure) {
  std::string text;
  try {
    // An exception_ptr can only be inspected by rethrowing it. Rethrowing a null one is undefined,
    // so it is skipped and the text stays empty.
    if (failure) std::rethrow_exception(failure);
  } catch (const ZelvaneException& e) {
    // This handler stands before the one for std::exception so that the app's failures are read
    // through text(), which for VaultDocumentAttachmentException is the bare code.
    text = e.text();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  // The text is still empty after a null failure or one of a foreign type, and an empty text
  // selects kUploadFailed.
  return localizedDocumentAttachmentError(languageCode, text);
}

}  // namespace zelvane
