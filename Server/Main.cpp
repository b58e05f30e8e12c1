// The whole life of the server process: start-up in a fixed order, the main loop,
// and shutdown.
#include <signal.h>
#include <sys/utsname.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "ServerConfiguration.h"
#include "ServerConsole.h"
#include "StartupDiagnostics.h"
#include "TorvaneServer.h"
#include "Engine/VantorContext.h"
#include "Engine/VantorFileSystem.h"
#include "Engine/VantorHBF.h"
#include "Engine/VantorOS.h"
#include "Engine/VantorStream.h"
#include "Engine/VantorTAR.h"

using namespace Vantor3D;

// Set in StartServer before the signal handlers are installed. main clears it on both of its exit
// paths while the server object still exists.
CBaseServer* g_pServer = nullptr;
// The one-shot hook that sigint_handler calls. It is set to ServerQuitProc during start-up, and it
// is nulled by the first signal and by main on exit, so a signal that arrives afterwards calls
// nothing.
void (*QuitProc)() = nullptr;
int g_AtExitCount = 0;

namespace
{

// Each option that overrides a setting has its own Set flag, so ApplyCommandLine touches only the
// settings that were given. A zero value therefore still counts as an override, as in "-port 0".
struct tCommandLine
{
	// Path opened by LoadConfiguration unless "-config <path>" replaces it.
	std::string m_Config = "server.xml";
	bool m_bDumpDoc = false;
	bool m_bNoInput = false;
	bool m_bMultithreadedSet = false;
	bool m_bMultithreaded = false;
	bool m_bPortSet = false;
	int32_t m_iPort = 0;
	bool m_bHTTPPortSet = false;
	int32_t m_iHTTPPort = 0;
	bool m_bRConPortSet = false;
	int32_t m_iRConPort = 0;
	bool m_bMaxPlayersSet = false;
	int32_t m_iMaxPlayers = 0;
	bool m_bBindIPSet = false;
	// Filled with snprintf, so a longer argument is cut to 63 characters plus the terminator.
	char m_szBindIP[64] = {};
};

void ServerQuitProc()
{
	// Runs inside the signal handler and only forwards the request. MainLoop returns once
	// IsQuitting() or m_QuitSignal reports a quit.
	CBaseServer::SignalQuitFromSignalHandler();
}

// SIGTERM (systemd, container runtimes) stops the server exactly like SIGINT.
void sigint_handler(int)
{
	// Only the first signal counts.
	if (void (*pQuit)() = QuitProc)
	{
		// Cleared before the call, so a second SIGINT or SIGTERM during shutdown finds null and
		// does nothing.
		QuitProc = nullptr;
		pQuit();
	}
}

// Flags are matched case-insensitively, and unknown arguments are skipped. A flag whose value
// would lie past the end of argv is ignored, and a repeated flag overwrites the earlier value.
void ParseCommandLine(int argc, char** argv, tCommandLine& options)
{
	// Consumes the next argument as a base-10 number. Text that is not a number yields 0 and still
	// marks the option as set, so "-port abc" sets port 0.
	auto numberAfter = [&](int& i, bool& set, int32_t& value) {
		if (i + 1 >= argc)
			return;
		set = true;
		// The pre-increment skips the value, so it is not examined again as a flag.
		value = static_cast<int32_t>(strtol(argv[++i], nullptr, 10));
	};
	for (int i = 0; i < argc; ++i)
	{
		const char* pArg = argv[i];
		if (strcasecmp(pArg, "-config") == 0)
		{
			if (i + 1 < argc)
				options.m_Config = argv[++i];
		}
		else if (strcasecmp(pArg, "-dumpdoc") == 0)
			options.m_bDumpDoc = true;
		else if (strcasecmp(pArg, "-noinput") == 0)
			options.m_bNoInput = true;
		else if (strcasecmp(pArg, "-allowadmin") == 0)
			continue;
		else if (strcasecmp(pArg, "-multithreaded") == 0)
			options.m_bMultithreadedSet = options.m_bMultithreaded = true;
		else if (strcasecmp(pArg, "-disablemultithreaded") == 0)
		{
			// Marking the option as set lets this flag force multithreading off over the config
			// file. If both flags appear, the later one wins.
			options.m_bMultithreadedSet = true;
			options.m_bMultithreaded = false;
		}
		else if (strcasecmp(pArg, "-port") == 0)
			numberAfter(i, options.m_bPortSet, options.m_iPort);
		else if (strcasecmp(pArg, "-httpport") == 0)
			numberAfter(i, options.m_bHTTPPortSet, options.m_iHTTPPort);
		else if (strcasecmp(pArg, "-rconport") == 0)
			numberAfter(i, options.m_bRConPortSet, options.m_iRConPort);
		else if (strcasecmp(pArg, "-maxplayers") == 0)
			numberAfter(i, options.m_bMaxPlayersSet, options.m_iMaxPlayers);
		else if (strcasecmp(pArg, "-bindip") == 0)
		{
			if (i + 1 < argc)
			{
				options.m_bBindIPSet = true;
				snprintf(options.m_szBindIP, sizeof(options.m_szBindIP), "%s", argv[++i]);
			}
		}
	}
}

// Runs after LoadConfiguration, so command-line values beat server.xml. The uint16_t casts wrap
// out-of-range numbers: -port 70000 becomes 4464 (70000 - 65536).
void ApplyCommandLine(const tCommandLine& options, CBaseServer& server)
{
	if (options.m_bPortSet)
		server.m_Settings.m_usPort = static_cast<uint16_t>(options.m_iPort);
	if (options.m_bHTTPPortSet)
		server.m_Settings.m_usHTTPPort = static_cast<uint16_t>(options.m_iHTTPPort);
	if (options.m_bRConPortSet)
		server.m_Settings.m_usRConPort = static_cast<uint16_t>(options.m_iRConPort);
	if (options.m_bMaxPlayersSet)
		server.m_Settings.m_iMaxPlayers = options.m_iMaxPlayers;
	if (options.m_bBindIPSet)
		snprintf(server.m_Settings.m_szBindIP, sizeof(server.m_Settings.m_szBindIP), "%s", options.m_szBindIP);
	if (options.m_bMultithreadedSet)
		server.m_Settings.m_bMultithreaded = options.m_bMultithreaded;
}

// The executable's directory, with its trailing slash; empty when it cannot be found.
std::string ExecutableDirectory()
{
	// Without /proc the directory cannot be read, and main then mounts nothing.
	if (access("/proc", F_OK) != 0)
		return "";
	// readlink does not add a terminator and fills the whole buffer when the path is too long. Any
	// result equal to the buffer size therefore counts as possibly cut, and the buffer doubles: a
	// 100-byte path fails at 64 and fits at 128.
	std::vector<char> buffer(64);
	for (;;)
	{
		ssize_t iLength = readlink("/proc/self/exe", buffer.data(), buffer.size());
		if (iLength < 0)
		{
			// Fallback through the process's own pid entry when /proc/self/exe cannot be read.
			char szPath[64];
			snprintf(szPath, sizeof(szPath), "/proc/%llu/exe", static_cast<unsigned long long>(getpid()));
			iLength = readlink(szPath, buffer.data(), buffer.size());
			if (iLength < 0)
				return "";
		}
		if (static_cast<size_t>(iLength) < buffer.size())
		{
			std::string path(buffer.data(), static_cast<size_t>(iLength));
			size_t uSlash = path.rfind('/');
			// Keeps the trailing slash: "/opt/srv/server" gives "/opt/srv/".
			return uSlash == std::string::npos ? "" : path.substr(0, uSlash + 1);
		}
		buffer.resize(buffer.size() * 2);
	}
}

// Adds the parts in order: engine version, then system name and machine from uname (skipped if
// uname fails), then the server's own name and version.
void BuildUserAgent(Context& context)
{
	char szPart[256];
	snprintf(szPart, sizeof(szPart), "Vantor3D/%d.%d.%d", 1, 2, 0);
	context.AddUserAgent(szPart);
	utsname name;
	if (uname(&name) == 0)
	{
		snprintf(szPart, sizeof(szPart), "(%s %s)", name.sysname, name.machine);
		context.AddUserAgent(szPart);
	}
	context.AddUserAgent("QuorrelServer/1.6.0");
}

void MountServerArchive(CFileSystem& fileSystem)
{
	// Opened through the context's file system, so it can come from the executable directory
	// mounted earlier. A missing archive is skipped silently.
	Strong<Stream> pStream = Strong<Stream>::Adopt(fileSystem.Open("/QuorrelServer.tar", false));
	if (pStream.IsNull())
		return;
	auto* pArchive = new CTARArchive;
	// On success the archive pointer goes to Mount and is not deleted here. On failure it is
	// deleted.
	if (pArchive->Read(pStream))
		fileSystem.Mount(pArchive);
	else
		delete pArchive;
}

// Only a person at a terminal can press a key; a service or a pipe gets the exit status at once.
void KeyPrompt(bool bNoInput)
{
	if (bNoInput || !isatty(STDIN_FILENO))
		return;
	printf("Press any key to continue ...");
	fflush(stdout);
	termios saved;
	bool bTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
	if (!bTerminal)
		perror("tcsetattr()");
	termios raw = saved;
	if (bTerminal)
	{
		// Non-canonical mode without echo, with VMIN 1 and VTIME 0, makes the read return after a
		// single key with no Enter needed.
		raw.c_lflag &= ~(ICANON | ECHO);
		raw.c_cc[VMIN] = 1;
		raw.c_cc[VTIME] = 0;
		if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
			perror("tcsetattr ICANON");
	}
	char c;
	if (read(STDIN_FILENO, &c, 1) < 0)
		perror("read()");
	// Restores the saved mode only when tcgetattr filled it in. TCSADRAIN waits until pending
	// output has been written.
	if (bTerminal && tcsetattr(STDIN_FILENO, TCSADRAIN, &saved) != 0)
		perror("tcsetattr ~ICANON");
	printf("\n");
	fflush(stdout);
}

// Fails in three logged ways: the file cannot be opened, the XML does not parse (diagnostics are
// then printed), or ParseConfig rejects it. Warnings about the readings come only after a
// successful parse.
bool LoadConfiguration(const tCommandLine& options, CTorvaneServer& server)
{
	FILE* pFile = fopen(options.m_Config.c_str(), "rb");
	if (!pFile)
	{
		Context::LogError("I can't start because server.xml doesn't exist...");
		return false;
	}
	Strong<Stream> pStream = Strong<Stream>::Adopt(new CStandardStream(pFile));
	std::unique_ptr<CElementChunk> pRoot(CElementChunk::Load(pStream));
	if (!pRoot)
	{
		Context::LogError("I can't start because server.xml failed to parse...");
		StartupDiagnostics::ExplainParseFailure(options.m_Config.c_str());
		return false;
	}
	CServerConfiguration config(pRoot.get());
	if (!server.ParseConfig(config))
		return false;
	StartupDiagnostics::WarnAboutReadings(config, server.m_Settings, server.m_Games);
	return true;
}

// Start-up steps after the context exists; false after a logged failure.
bool StartServer(int argc, char** argv, CTorvaneServer& server, tCommandLine& options)
{
	server.CreateElementManager();
	server.m_Settings.m_uNetworkVersion = 5;
	server.SetRule("Version", "1.6.0");

	// The hook is in place before the handlers are installed, so even the first signal finds
	// something to call.
	g_pServer = &server;
	QuitProc = ServerQuitProc;
	struct sigaction action;
	memset(&action, 0, sizeof(action));
	action.sa_handler = sigint_handler;
	sigemptyset(&action.sa_mask);
	// With sa_flags zeroed, SA_RESTART is not set. SIGINT and SIGTERM share one handler.
	sigaction(SIGINT, &action, nullptr);
	sigaction(SIGTERM, &action, nullptr);
	++g_AtExitCount;

	ParseCommandLine(argc, argv, options);
	if (!LoadConfiguration(options, server))
		return false;
	// Runs after the configuration is loaded, so the flags override values from the file.
	ApplyCommandLine(options, server);

	Context::Log("Server is starting...");
	Context::Log("Multithreading: %s", server.m_Settings.m_bMultithreaded ? "enabled" : "disabled");
	server.InitialiseFrameClock();

	// Short-circuit order: network, then remote console, then HTTP. The first failure skips the
	// rest and fails start-up.
	if (!server.StartNetwork() || !server.StartRemoteConsole() || !server.StartHttpServer())
		return false;
	StartupDiagnostics::LogListeners(server.m_Settings);

	// The console client, the configured resources and the start trigger run only once all
	// listeners are up.
	server.CreateConsoleClient();
	server.StartConfiguredResources();
	server.TriggerServerStart();
	return true;
}

} // namespace

// Returns 1 when start-up fails or an exception escapes; otherwise 0 after MainLoop returns.
int main(int argc, char** argv)
{
	g_bAsserts = false;
	curl_global_init(CURL_GLOBAL_ALL);
	// atexit handlers run in reverse order of registration, so OPENSSL_cleanup runs before
	// curl_global_cleanup.
	atexit(curl_global_cleanup);
	atexit(OPENSSL_cleanup);

	// Lives on main's stack, and VGlobal.m_pContext points at it until main returns.
	Context context;
	OS::Initialise();
	VGlobal.m_pContext = &context;
	srand(static_cast<unsigned>(time(nullptr)));

	std::string directory = ExecutableDirectory();
	if (!directory.empty())
		context.GetFileSystem()->Mount(new CMountedPath(directory.c_str()));
	BuildUserAgent(context);
	// Mounted after the executable directory, so "/QuorrelServer.tar" can be found there.
	MountServerArchive(*context.GetFileSystem());

	int iStatus = 0;
	try
	{
		// Constructed inside the try block, so exceptions thrown by its constructor reach the
		// catch. It is destroyed when the try block ends.
		CTorvaneServer server;
		tCommandLine options;
		if (!StartServer(argc, argv, server, options))
		{
			// Waits for a key only when input is allowed and stdin is a terminal (see KeyPrompt).
			KeyPrompt(options.m_bNoInput);
			iStatus = 1;
		}
		else
		{
			// Replays the command file after start-up and before the input thread starts, so its
			// commands run before any typed input.
			server.GetConsole().ReplayCommandFile("/commandline.txt");
			if (options.m_bDumpDoc)
				server.GetCommandHandlers().ConsoleCommand("/dumpdoc", nullptr, true);
			if (!options.m_bNoInput)
				server.GetConsole().StartInputThread();

			server.MainLoop();

			// The input thread stops before the shutdown message is logged and the input is
			// cleared.
			server.GetConsole().StopInputThread();
			Context::Log("Server shutting down...");
			server.GetConsole().ClearInput();
		}
		// Cleared while the server still exists, so a late signal cannot reach a destroyed server.
		g_pServer = nullptr;
		QuitProc = nullptr;
	}
	catch (const std::exception& error)
	{
		// A failure that escaped start-up or the loop is still a failure.
		Context::LogError("The server stopped because of an unexpected error: %s", error.what());
		g_pServer = nullptr;
		QuitProc = nullptr;
		iStatus = 1;
	}
	return iStatus;
}
