// tessivane: App on the event loop, its local back end, and the device page on 127.0.0.1.

#include "tess/host/app_bridge.hpp"
#include "tess/host/background_tasks.hpp"
#include "tess/host/device_state.hpp"
#include "tess/host/host_channels.hpp"
#include "tess/host/share_hand_over.hpp"
#include "tess/host/host_options.hpp"
#include "tess/host/onboarding_plugin.hpp"
#include "tess/host/onboarding_web_views.hpp"
#include "tess/host/page_hub.hpp"
#include "tess/host/recorder_host.hpp"
#include "tess/host/shared_defaults.hpp"
#include "tess/host/start_screen.hpp"
#include "tess/host/static_files.hpp"
#include "tess/host/system_surfaces.hpp"
#include "tess/host/watch_link.hpp"

#include <tess/runtime/event_loop.hpp>
#include <tess/toolkit/render_view.hpp>

#if TESS_HOST_WITH_APP
#include <tess/app/main/app_main.hpp>
#include <tess/cloud/network_link.hpp>
#include <tess/toolkit/basic.hpp>
#endif

#if TESS_HOST_WITH_BACKEND
#include <tess/backend/calendar/calendar_service.hpp>
#include <tess/backend/chat/chat_function.hpp>
#include <tess/backend/functions/all_functions.hpp>
#include <tess/backend/language_model/local_language_model.hpp>
#include <tess/backend/processor/note_job_processor.hpp>
#include <tess/backend/server.hpp>
#include <tess/backend/speech/whisper.hpp>
#include <tess/backend/streaming/sphinx_stream.hpp>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <sys/resource.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <new>

using namespace tess;
using namespace tess::host;

int main(int argc, char** argv) {
#if TESS_HOST_WITH_BACKEND
    ParsedCommandLine parsed = parseCommandLine(argc, argv, TESS_HOST_WEB_DIR, backend::speech::kDefaultWhisperModel,
                                                backend::language_model::kDefaultLanguageModel);
#else
    ParsedCommandLine parsed = parseCommandLine(argc, argv, TESS_HOST_WEB_DIR);
#endif
    if (!parsed.options) {
        (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.text;
        return parsed.exitCode;
    }
    const HostOptions options = *parsed.options;
    std::signal(SIGPIPE, SIG_IGN);
    if (const auto missing = missingAssetPackages(TESS_HOST_ASSETS_DIR); !missing.empty()) {
        std::cerr << "tessivane: icons, fonts and animations will not load: npm packages are not installed:";
        for (const auto& name : missing) std::cerr << " " << name;
        std::cerr << "\ntessivane: install them with scripts/setup (or `npm ci` in the repository)\n";
    }

    try {
        DataFolder folder(options.dataDir);
        SharedDefaults sharedDefaults(folder.sharedDefaultsFile());
        SharedDefaults deviceStore(folder.root() / "device_store.json");

        std::string backendUrl = options.backendUrl;
        std::string backendAppKey;  // the in-process back end's secret for the app's sign-ins
#if TESS_HOST_WITH_BACKEND
        std::unique_ptr<backend::Server> backend;
        // The note processor stops before the back end it writes to.
        std::shared_ptr<backend::NoteJobProcessor> processor;
        // The back end's callables hold the processor too, so it would outlive the back end's
        // services; stop it explicitly first, on every way out of this scope.
        struct ProcessorStop {
            std::shared_ptr<backend::NoteJobProcessor>& processor;
            ~ProcessorStop() {
                if (processor) processor->stop();
            }
        } processorStop{processor};
        // The calendar's clock moves bots in the back end: it stops before the back end too.
        std::shared_ptr<backend::CalendarService> calendar;
        struct CalendarStop {
            std::shared_ptr<backend::CalendarService>& calendar;
            ~CalendarStop() {
                if (calendar) calendar->stop();
            }
        } calendarStop{calendar};
        if (backendUrl.empty()) {
            backend = std::make_unique<backend::Server>();
            // The language model: one that is not there is told at once (the outputs are then the
            // extractive ones); one that cannot be loaded once its check in a writer has failed.
            namespace lm = backend::language_model;
            const std::string languageChoice = lm::languageModelChoice(options.languageModel);
            auto languageModel = lm::openLanguageModel(languageChoice);
            if (!languageModel.problem.empty())
                std::cerr << lm::languageModelAdvice("tessivane", languageChoice, languageModel.problem) << std::flush;
            backend::NoteJobProcessorOptions processorOptions;
            processorOptions.whisperModel = options.whisperModel;
            processorOptions.languageModel = languageModel.model;
            processor = std::make_shared<backend::NoteJobProcessor>(processorOptions);
            // Every callable of the back end, with the processor making notes and outputs.
            backend::registerBackendFunctions(*backend, processor, processor);
            backend::registerStreamingSpeech(
                *backend, backend::liveStreamingOptions(backend::liveModelChoice(options.liveModel, processor->modelChoice())));
            auto chatOptions = backend::ChatOptions::fromEnvironment(folder.backendDir());
            chatOptions.languageModel = languageModel.model;
            backend::registerChatFunctions(*backend, chatOptions);
            auto calendarOptions = backend::CalendarOptions::fromEnvironment(folder.backendDir());
            calendarOptions.notes = processor;
            calendar = backend::registerCalendarFunctions(*backend, calendarOptions);
            // The addresses of a note's files point at this back end: they hold across restarts.
            backend::ServerOptions serverOptions;
            serverOptions.dataDir = folder.backendDir();
            serverOptions.keepPort = true;
            backend->start(serverOptions);
            processor->start(*backend, folder.backendDir());
            processor->checkModel([choice = processor->modelChoice()](const std::string& problem) {
                std::cerr << backend::NoteJobProcessor::modelAdvice("tessivane", choice, problem) << std::flush;
            });
            if (languageModel.model)
                languageModel.model->checkInBackground([languageChoice](const std::string& problem) {
                    std::cerr << lm::languageModelAdvice("tessivane", languageChoice, problem) << std::flush;
                });
            backendUrl = backend->url();
            backendAppKey = backend->appKey();
        }
#endif

        AsioEventLoop loop;
        HostChannels channels;
        BackgroundTasks backgroundTasks;
        CallState callState;
        Storefront storefront{options.storefront};
        addAudioChannels(channels, folder.documentsDir());
        addRecordingServiceChannels(channels, backgroundTasks, callState);
        addStorefrontChannel(channels, storefront);

        DeviceServer::Options serverOptions;
        serverOptions.port = options.port;
        serverOptions.webRoot = options.webDir;
        serverOptions.mounts = {{"/files/", folder.documentsDir(), true, true},
                                {"/assets/", TESS_HOST_ASSETS_DIR, false}};
        serverOptions.uploadDir = folder.documentsDir();
        // The watch's recordings arrive through the page server; the link is made below.
        WatchLink* watchLink = nullptr;
        serverOptions.watchTransfer = [&watchLink](const std::filesystem::path& received, const std::string& metadata) {
            return watchLink ? watchLink->receive(received, metadata) : 503;
        };
        // The page token outlives a restart, so that an open page reconnects.
        PageHub hub(loop.ioContext(), SessionToken::loadOrCreate(folder.root() / "page_token"), serverOptions,
                    {channels, backgroundTasks, callState, deviceStore});
#if TESS_HOST_WITH_BACKEND
        // The in-process back end's sent mail, for the device page's mail panel.
        if (backend) hub.setMailOutbox(folder.backendDir() / "outbox.jsonl");
#endif
#if TESS_HOST_WITH_APP
        // The device's network: the page's "Offline" switch takes it down for App's requests.
        auto network = std::make_shared<cloud::NetworkLink>();
        hub.setNetworkWatcher([network](bool online) { network->setUp(online); });
#endif
        AppBridge bridge(hub);
        ui::setDefaultMessenger(&bridge);
        hub.setApp(&bridge);

        // The recorder and the live PCM tap, fed by the page's microphone; the page's player reads
        // App's files from the page server.
        RecorderHost recorder(folder.documentsDir(),
                              {[&hub](const std::string& method, const nlohmann::json& args) {
                                   return hub.callPage("tessivane/microphone", method, args);
                               },
                               [&bridge](const std::string& channel, const nlohmann::json& event) {
                                   bridge.deliverStreamEvent(channel, event);
                               }});
        recorder.registerWith(channels);
        recorder.attach(hub);
        // The Live Activity, the home-screen widget, the keep-awake switch and the battery: kept
        // here, drawn by the device page.
        SystemSurfaces surfaces(
            sharedDefaults, deviceStore,
            {[&hub](const std::string& channel, const std::string& method, const nlohmann::json& args) {
                 return hub.callPage(channel, method, args);
             },
             [&bridge](const std::string& channel, const std::string& method, const nlohmann::json& args) {
                 return bridge.callApp(channel, method, args);
             },
             [&bridge](const std::string& channel, const nlohmann::json& event) { bridge.deliverStreamEvent(channel, event); },
             {},
             TESS_GLANCEBAY_BIN});
        surfaces.registerWith(channels);
        surfaces.attach(hub);
        // The share sheet's "Save to Tessivane": the extension program writes into the app group's
        // container; its manifest reaches App as the share reader's deliveries.
        ShareHandOver shareHandOver(folder.appGroupDir(), TESS_SHARE_EXTENSION_BIN, folder.documentsDir(),
                                    [&bridge](const std::string& channel, const nlohmann::json& event) {
                                        bridge.deliverStreamEvent(channel, event);
                                    },
                                    [&bridge](const std::string& channel, const std::string& method,
                                              const nlohmann::json& args) { return bridge.callApp(channel, method, args); });
        shareHandOver.registerWith(channels);
        shareHandOver.attach(hub);
        addHandoffChannel(channels, hub);
        // The watch beside the phone: its program, its transfers and App's receiver.
        WatchLink watch({folder.documentsDir(), folder.root() / "watch", TESS_WRISTOVA_BIN, options.port, TESS_DIALMARK_BIN},
                        [&bridge](const std::string& channel, const std::string& method, const nlohmann::json& args) {
                            return bridge.callApp(channel, method, args);
                        });
        watch.registerWith(channels);
        watch.attach(hub);
        watchLink = &watch;
        addPlayerChannel(
            channels, folder.documentsDir(),
            [&hub](const std::string& relative) {
                return "http://127.0.0.1:" + std::to_string(hub.server().port()) + "/files/" + relative +
                       "?token=" + hub.server().token().value();
            },
            [&hub](const std::string& channel, const std::string& method, const nlohmann::json& args) {
                return hub.callPage(channel, method, args);
            });

        // The onboarding plug-in: its web views are iframes of the device page in use.
        PageWebViews webViewDevice(
            [&hub](const std::string& channel, const std::string& method, const nlohmann::json& args) {
                return hub.callPage(channel, method, args);
            },
            [&hub] { return hub.greetedPageCount() > 0; });
        OnboardingWebViews webViews(webViewDevice, {});
        OrviOnboardingPlugin onboardingPlugin(webViews, [&bridge](const std::string& channel, const nlohmann::json& event) {
            bridge.deliverStreamEvent(channel, event);
        });
        onboardingPlugin.registerWith(channels);
        connectWebViewsToPages(hub, webViews);

        std::unique_ptr<ui::RenderView> view;
#if TESS_HOST_WITH_APP
        std::shared_ptr<app::AppInstance> appInstance;
#endif
        int exitCode = 0;
        boost::asio::signal_set signals(loop.ioContext(), SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            if (!ec) loop.stop();
        });
        loop.post([&] {
            try {
                hub.start();
            } catch (const std::exception& e) {
                std::cerr << "tessivane: cannot listen on 127.0.0.1:" << options.port << ": " << e.what() << "\n";
                exitCode = 1;
                loop.stop();
                return;
            }
#if TESS_HOST_WITH_APP
            // App's entry mounts its root in the view once its preferences are open.
            view = std::make_unique<ui::RenderView>(ui::SizedBox::shrink());
            bridge.attach(*view);
            app::appMain({folder.root() / "app", folder.documentsDir(), backendUrl, backendAppKey, network, options.launchLink})
                .then([&](std::shared_ptr<app::AppInstance> instance) { appInstance = std::move(instance); })
                .catchError([](std::exception_ptr, const StackTrace&) {
                    std::cerr << "tessivane: App could not start (see \"Global Error\" above)\n";
                })
                .ignore();
#else
            view = std::make_unique<ui::RenderView>(startScreen());
            bridge.attach(*view);
#endif
            // Onboarding pages may come from the configured origin and the packaged fallback's folder.
            const std::string pageOrigin = "http://127.0.0.1:" + std::to_string(hub.server().port());
            OnboardingOrigins onboardingOrigins;
            if (!options.onboardingOrigin.empty()) onboardingOrigins.origins.push_back(options.onboardingOrigin);
            onboardingOrigins.prefixes.push_back(pageOrigin + "/assets/onboarding/");
            // The back end serves the onboarding pages its flags name.
            if (!backendUrl.empty()) onboardingOrigins.prefixes.push_back(backendUrl + "/onboarding/");
            webViews.setOrigins(onboardingOrigins);
            onboardingPlugin.impl().assetOrigin = pageOrigin;
            watch.publishAddress(hub.server().port(), "http://127.0.0.1:" + std::to_string(hub.server().port()) + "/watch/transfer",
                                 hub.server().token().value());
            std::cout << "tessivane: device page at " << hub.server().pageUrl() << std::endl;
            // Tests of the running program reach its back end by this line too.
            if (!backendUrl.empty()) std::cout << "tessivane: back end at " << backendUrl << std::endl;
            if (!options.headless) {
                std::cout << "tessivane: data folder " << folder.root().string() << "\n";
                std::cout << "tessivane: open the address above in a browser; Ctrl+C stops" << std::endl;
            }
        });
        loop.run();

        signals.cancel();
        bridge.detach();
        hub.stop();
        view.reset();
#if TESS_HOST_WITH_APP
        appInstance.reset();
#endif
        ui::setDefaultMessenger(nullptr);
        return exitCode;
    } catch (const std::bad_alloc&) {
        // Under a limit of its address space (ulimit -v) the app or its back end could not start.
        rlimit limit{};
        std::cerr << "tessivane: not enough memory to start";
        if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            std::cerr << " within its address-space limit of " << (limit.rlim_cur >> 20) << " MB (ulimit -v)";
        std::cerr << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tessivane: " << e.what() << "\n";
        return 1;
    }
}
