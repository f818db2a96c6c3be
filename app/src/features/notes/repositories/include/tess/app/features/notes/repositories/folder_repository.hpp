#pragma once
// The user's folders: a live query of "folders" and the folder callables of the back end.
#include <memory>
#include <string>
#include <vector>

#include "tess/app/core/network/firebase_function_response.hpp"
#include "tess/app/core/note_models/folder.hpp"
#include "tess/runtime/future.hpp"
#include "tess/runtime/stream.hpp"

namespace tess::cloud {
class DocumentStore;
}

namespace tess::app {

class FirebaseFunctionsService;

class FolderRepository {
 public:
  FolderRepository(std::shared_ptr<cloud::DocumentStore> documents, std::shared_ptr<const FirebaseFunctionsService> functions);

  // The user's folders that are not deleted, newest first; errors are reported and passed on.
  Stream<std::vector<Folder>> watchFolders(const std::string& userId) const;
  // Fails with FolderAlreadyExistsException when the back end answers "already-exists".
  Future<FolderCreationResponse> createFolder(const std::string& name, const std::string& color) const;
  Future<FolderOperationResponse> updateFolderName(const std::string& folderId, const std::string& name) const;
  Future<FolderOperationResponse> deleteFolder(const std::string& folderId) const;
  Future<FolderOperationResponse> setFolderNoteOrder(const std::string& folderId, const std::vector<std::string>& noteOrder) const;

 private:
  std::shared_ptr<cloud::DocumentStore> documents_;
  std::shared_ptr<const FirebaseFunctionsService> functions_;
};

// The folder errors; `what()` is the English message.
class FolderNameInvalidException : public std::runtime_error {
 public:
  FolderNameInvalidException() : std::runtime_error("Folder name is too long.") {}
};
class FolderAlreadyExistsException : public std::runtime_error {
 public:
  explicit FolderAlreadyExistsException(const std::string& name)
      : std::runtime_error("A folder named \"" + name + "\" already exists. Please choose another name."), name_(name) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};
class CouldNotCreateFolderException : public std::runtime_error {
 public:
  CouldNotCreateFolderException() : std::runtime_error("Could not create folder. Please try again later") {}
};
class FolderLimitReachedException : public std::runtime_error {
 public:
  FolderLimitReachedException() : std::runtime_error("You have reached the maximum number of folders.") {}
};
// A create or rename the back end refused for another reason: the change was rolled back.
class FolderOperationFailedException : public std::runtime_error {
 public:
  explicit FolderOperationFailedException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tess::app
