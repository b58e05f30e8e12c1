// The remote console: a WebSocket server on its own port where an administrator logs
// in with the remote-console password and runs console commands; the lines that a
// command writes to the command output logger go back to that connection only. The
// port also answers HTTP like the file server.
//
// Client to server (remote-console framing of WebConnection):
//   1 command   varint length, text ("/name parameters" runs a console command)
//   2 password  varint length, text
// Server to client (one binary frame each): u32 magic 0x54523402, u32 id, body
//   1 log line  u8 log type, varint length, text
//   2 login     u8 1 accepted, 0 refused
#pragma once

#include <cstdint>
#include <deque>
#include <thread>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "PasswordVerifier.h"
#include "RConSupport.h"
#include "Engine/VantorLog.h"
#include "Network/WebConnection.h"

struct lws_http_mount;

namespace Vantor3D
{
class CCommandHandlers;
}
class IConsoleHost;

enum eRConMessage : uint32_t
{
	RCON_MESSAGE_COMMAND = 1,
	RCON_MESSAGE_PASSWORD = 2,
	RCON_MESSAGE_LOG = 1,
	RCON_MESSAGE_AUTH = 2,
};

class CRConServer : public Vantor3D::WebConnection
{
public:
	// The longest message a client may send; a command line holds at most 255 characters.
	static constexpr size_t MAX_MESSAGE = 4096;
	// A connection that has not logged in by then is closed.
	static constexpr int LOGIN_TIMEOUT_SECONDS = 60;
	// Messages held back while the connection's password is being checked.
	static constexpr size_t MAX_HELD_MESSAGES = 16;

	// A command's reply holds at most this many lines; the rest is in the server log.
	static constexpr size_t MAX_REPLY_LINES = 1000;

	// `storedPassword`: the password record as kept by the configuration, empty when none is set.
	// Commands run as the host's console client, so they act as if typed on the console.
	CRConServer(Vantor3D::CCommandHandlers* pCommands, const std::string& storedPassword, IConsoleHost* pHost = nullptr);
	~CRConServer() override;

	// Listens on every interface; false when the port cannot be bound. With a certificate
	// and key (PEM files) the port speaks HTTPS and WSS only.
	bool StartServer(uint16_t port, const std::string& certificate = "", const std::string& key = "");

	void Auth(lws* pConnection, bool success);
	void Log(lws* pConnection, Vantor3D::eLogType type, const char* text);
	Vantor3D::CCommandHandlers* GetCommandHandlers() const { return m_pCommands; }
	// `logfeed`: the connection whose command runs gets every log line from now on (or no more).
	bool SetLogFeed(bool on);

protected:
	int EventHandler(lws* pConnection, int reason, void* pUser, void* pIn, size_t length) override;
	void ProcessMessage(lws* pConnection, const uint8_t* data, size_t length) override;
	void ProcessPacket(lws* pConnection, uint32_t id, Vantor3D::Stream* pStream) override;
	void OnPlayerConnect(lws* pConnection) override;
	void OnPlayerDisconnect(lws* pConnection) override;
	void OnPolled() override;

private:
	struct tSession
	{
		bool m_bAuthenticated = false;
		bool m_bLogFeed = false;
		std::string m_Address;
		// The password check running for this connection, 0 when none; later messages wait for it.
		uint64_t m_uCheck = 0;
		std::deque<std::vector<uint8_t>> m_Held;
	};

	void HandlePassword(lws* pConnection, Vantor3D::Stream* pStream);
	void HandleCommand(lws* pConnection, Vantor3D::Stream* pStream);
	void FinishPasswordChecks();
	// Runs the messages that waited for a password check, until one starts another check.
	void RunHeldMessages(lws* pConnection);
	void SendLogFeed();
	void RecordLogin(const std::string& address, bool success);

	Vantor3D::CCommandHandlers* m_pCommands;
	IConsoleHost* m_pHost;
	std::string m_StoredPassword;
	std::string m_DocumentRoot = "htdocs";
	std::unique_ptr<lws_http_mount> m_pMount;
	std::unordered_map<lws*, tSession> m_Sessions;
	std::unordered_map<uint64_t, lws*> m_Checks;
	CLoginLimiter m_LoginLimiter;
	CRConLogFeed m_LogFeed;
	// The connection whose command runs now, for `logfeed`.
	lws* m_pCommandConnection = nullptr;
	// Its own worker, so that a burst of console logins does not delay players' joins.
	CPasswordVerifier m_Verifier;
};

// While a command runs: collects the command output logger's lines and every line the
// main thread logs (a resource failing to start, what scripts print), and sends them to
// the one connection that sent the command when it goes, in the order they were written.
// Puts the replaced logger back.
class CRConLogger : public Vantor3D::Logger, private Vantor3D::ILogSink
{
public:
	CRConLogger(CRConServer* pServer, lws* pConnection);
	~CRConLogger() override;
	CRConLogger(const CRConLogger&) = delete;
	CRConLogger& operator=(const CRConLogger&) = delete;

	void Log(Vantor3D::eLogType type, const char* text) override;

private:
	void OnLogMessage(Vantor3D::eLogType type, const char* text) override;
	void Add(Vantor3D::eLogType type, const char* text);

	CRConServer* m_pServer;
	lws* m_pConnection;
	Vantor3D::Logger* m_pPrevious;
	std::thread::id m_MainThread;
	std::vector<std::pair<Vantor3D::eLogType, std::string>> m_Lines;
	size_t m_uDropped = 0;
	bool m_bForwarding = false;
};
