// What an owner needs next to the server's own start-up lines: why server.xml did not
// parse, which settings were read differently from what was written, why a port could
// not be bound, and where the server listens once it runs.
#pragma once

#include <cstdint>

class CServerConfiguration;
class CNetGamesList;
struct tServerSettings;

namespace StartupDiagnostics
{

enum eListener
{
	LISTENER_GAME,
	LISTENER_HTTP,
	LISTENER_RCON,
};

// Logs the parser's line and message for a file that did not load as XML.
void ExplainParseFailure(const char* path);
// One warning per setting whose text was not taken as written; `settings` holds what was used.
void WarnAboutReadings(const CServerConfiguration& config, const tServerSettings& settings, const CNetGamesList& games);
// Logs why `listener` could not listen, with the system's error for its protocol, address and port.
void ExplainBindFailure(eListener listener, const tServerSettings& settings);
// One line per listener that is running, with its address and port.
void LogListeners(const tServerSettings& settings);

} // namespace StartupDiagnostics
