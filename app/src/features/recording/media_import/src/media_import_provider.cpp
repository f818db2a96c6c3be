/*
 * Builds the media importer from the upload pipeline's environment, a new extractor service and a
 * set of callbacks through which the import reaches sign-in, folder filing, flags and error
 * banners. Those callbacks do their lookups when the import calls them, so a later sign-in or
 * folder change is seen. When a service is gone or fails to be read they answer with a neutral
 * value: an empty user id, no folder, the caller's default, or no banner.
 */
#include "tess/app/core/flags/app_flags.hpp"
#include "tess/app/core/flags/feature_flag_cache.hpp"
#include "tess/app/features/auth/auth_services.hpp"
#include "tess/app/features/notes/providers/notes_controller.hpp"
#include "tess/app/features/recording/media_import/media_import.hpp"
#include "tess/app/features/recording/upload/upload_pipeline.hpp"
#include "tess/app/shared/notifications/global_notification_manager.hpp"
#include "tess/cloud/auth.hpp"
#include "tess/runtime/dev_log.hpp"

namespace tess::app {

const Provider<std::shared_ptr<MediaImport>> mediaImportProvider(
    [](Ref& ref) -> std::shared_ptr<MediaImport> {
      auto pipeline = ref.read(uploadPipelineProvider);
      // Without a pipeline there is no importer, so readers of this provider must expect null.
      if (!pipeline) return nullptr;
      MediaImportPorts ports;
      ports.bindNotifier(pipeline->audio);
      // Held weakly so that a long-lived importer does not keep the sign-in service alive.
      std::weak_ptr<cloud::Auth> weakAuth = ref.read(firebaseAuthProvider);
      ports.signedInUserId = [weakAuth]() -> std::string {
        auto a = weakAuth.lock();
        auto u = a ? a->currentUser() : std::nullopt;
        return u ? u->uid : std::string();
      };
      // A copy, because the callbacks below run after this function has returned.
      Ref r = ref;
      // Read when the import begins: the folder the list shows, while automatic filing is on.
      ports.currentFolderId = [r]() mutable -> std::optional<std::string> {
        try {
          auto filing = r.read(noteFolderFilingServiceProvider);
          return filing ? filing->currentFolderId() : std::nullopt;
        } catch (const std::exception&) {
          return std::nullopt;
        }
      };
      ports.flag = [r](const std::string& key, bool defaultValue) mutable {
        try {
          if (key == "video_audio_extraction_store") return readFlag(r, AppFlags::videoAudioExtractionStore);
          if (key == "background_task_extraction_store") return readFlag(r, AppFlags::backgroundTaskExtractionStore);
        } catch (...) {
          devLog("Flag " + key + " unavailable, using its default", "MediaImport");
        }
        // Reached for an unknown key as well as after a failed read.
        return defaultValue;
      };
      std::weak_ptr<GlobalNotificationManager> weakBanner = ref.read(globalNotificationManagerProvider);
      ports.showError = [weakBanner](const std::string& message) {
        if (auto banner = weakBanner.lock()) banner->showError(message);
      };
      return std::make_shared<MediaImport>(pipeline->env, std::make_shared<AudioExtractorService>(), std::move(ports));
    },
    {.name = "mediaImportProvider"});

}  // namespace tess::app
