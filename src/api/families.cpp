// The route families of this build. A family adds its handlers in its own file with a
// registration function of the form `void registerXxxRoutes(RouteTable&)`, declared here and
// called below; routes of a family that is not listed answer 501 {"error": "not_implemented"}.

#include "api/library_routes.h"
#include "api/router.h"
#include "api/transcription_model_routes.h"

namespace api {

void registerLanguageModelRoutes(RouteTable& table);
void registerConnectionRoutes(RouteTable& table);
void registerRelayRoutes(RouteTable& table);
void registerDirectChannelRoutes(RouteTable& table);
void registerCaptureRoutes(RouteTable& table);
void registerSummaryChatRoutes(RouteTable& table);
void registerVideoImportRoutes(RouteTable& table);
void registerPhoneSyncRoutes(RouteTable& table);
void registerSpeakerProfileRoutes(RouteTable& table);
void registerProcessingRoutes(RouteTable& table);

void registerRouteFamilies(RouteTable& table) {
    registerTranscriptionModelRoutes(table);
    registerLibraryRoutes(table);
    registerLanguageModelRoutes(table);
    registerConnectionRoutes(table);
    registerRelayRoutes(table);
    registerDirectChannelRoutes(table);
    registerCaptureRoutes(table);
    registerSummaryChatRoutes(table);
    registerVideoImportRoutes(table);
    registerPhoneSyncRoutes(table);
    registerSpeakerProfileRoutes(table);
    registerProcessingRoutes(table);
}

}  // namespace api
