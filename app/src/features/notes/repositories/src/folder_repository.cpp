/*
 * Reads a user's folders as a live stream from the document store and sends folder changes to the
 * back-end functions service. Nothing here updates a list after a write, so a listener of
 * watchFolders sees a change once the store sends a new snapshot.
 */
#include "tess/app/features/notes/repositories/folder_repository.hpp"

#include "tess/app/core/network/firebase_functions_service.hpp"
#include "tess/app/core/utils/error_reporting.hpp"
#include "tess/app/features/notes/repositories/notes_repository.hpp"
#include "tess/cloud/document_store.hpp"

namespace tess::app {

FolderRepository::FolderRepository(std::shared_ptr<cloud::DocumentStore> documents,
                                   std::shared_ptr<const FirebaseFunctionsService> functions)
    : documents_(std::move(documents)), functions_(std::move(functions)) {}

Stream<std::vector<Folder>> FolderRepository::watchFolders(const std::string& userId) const {
  cloud::Query q("folders");
  q.where("user_id", "==", userId);
  // A null match in Firestore finds documents that hold the field with a null value, so a folder
  // without deleted_at is left out.
  q.where("deleted_at", "==", nullptr);
  q.orderBy("created_at", true);
  return documents_->watchQuery(q)
      .map([](const cloud::QuerySnapshot& s) {
        std::vector<Folder> folders;
        for (const auto& doc : s.docs) {
          auto map = noteMapFromStored(doc.data());
          folders.push_back(Folder::fromFirestore(doc.id, &map));
        }
        return folders;
      })
      .handleError([](std::exception_ptr e) {
        recordError(e, StackTrace{}, "FolderRepository.watchFolders");
        // Rethrown so that listeners still get the error after it is recorded.
        std::rethrow_exception(e);
      });
}

Future<FolderCreationResponse> FolderRepository::createFolder(const std::string& name, const std::string& color) const {
  // Copied because the callback can run after the caller's string is gone.
  std::string n = name;
  return functions_->createFolder(name, color).then([n](const FolderCreationResponse& r) {
    // This one refusal becomes an exception carrying the requested name; other failures come back
    // as an ordinary response with success false.
    if (!r.success && r.errorCode == "already-exists") throw FolderAlreadyExistsException(n);
    return r;
  });
}

Future<FolderOperationResponse> FolderRepository::updateFolderName(const std::string& folderId, const std::string& name) const {
  return functions_->updateFolderName(folderId, name);
}

Future<FolderOperationResponse> FolderRepository::deleteFolder(const std::string& folderId) const {
  return functions_->deleteFolder(folderId);
}

Future<FolderOperationResponse> FolderRepository::setFolderNoteOrder(const std::string& folderId,
                                                                     const std::vector<std::string>& noteOrder) const {
  return functions_->setFolderNoteOrder(folderId, noteOrder);
}

}  // namespace tess::app
