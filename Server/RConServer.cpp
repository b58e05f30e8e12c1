/*
 * Serves the remote console over WebSocket, keeping one tSession per connection. A password
 * message is checked on m_Verifier; until the answer comes, reading from that connection is paused
 * and messages that had already arrived are held. OnPolled collects the results, answers the
 * login, replays the held messages and resumes reading. A command runs with a CRConLogger in
 * scope, which collects its output and sends it back when the command returns. Log-feed sessions
 * get the feed's lines on each poll.
 */
#include "RConServer.h"

#include <libwebsockets.h>
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "FrameMaskCheck.h"
#include "Engine/VantorHash.h"
#include "Engine/VantorStream.h"
#include "Engine/VantorThreading.h"
#include "AdminPanel.h"
#include "Engine/VantorOS.h"
#include "Network/HttpServer.h"
#include "Network/Packet.h"
#include "Network/PacketReader.h"
#include "ServerCommands.h"
#include "Engine/VantorContext.h"
#include "Multiplayer/NetMachine.h"
#include "Scripting/CommandHandlers.h"
#include "Engine/VantorLogText.h"

using namespace Vantor3D;

namespace
{

// The WebSocket subprotocol name handed to Listen.
const char RCON_PROTOCOL[] = "rcon";
const char LOG_FEED_COMMAND[] = "logfeed";

uint64_t NowMs()
{
	return OS::GetMillisecondsSinceStart();
}

class CLogFeedCommand : public CCommandHandler
{
public:
	explicit CLogFeedCommand(CRConServer* pServer) : m_pServer(pServer) {}

	void Execute(const char*, const char* parameters, CBaseObject*) override
	{
		// Anything other than "off" in any letter case turns the feed on, and so does no
		// parameter: "OFF" turns it off, while "" or "on" turns it on.
		bool bOn = !parameters || strcasecmp(parameters, "off") != 0;
		Logger& out = *m_pHandlers->GetLogger();
		// False when no remote command is running, as when the command was typed on the local
		// console.
		if (!m_pServer->SetLogFeed(bOn))
			out.Log(LOGTYPE_ERROR, "logfeed sends the server's log lines to a remote console; type it there");
		else
			out.Log(LOGTYPE_INFO, bOn ? "Log feed on" : "Log feed off");
	}

private:
	CRConServer* m_pServer;
};

// A password text of the message, or false when the message holds none.
bool ReadText(Stream* pStream, std::string& out)
{
	// False when the text cannot be read whole.
	return CPacketReader(pStream).ReadText(out).Ok();
}

} // namespace

CRConServer::CRConServer(CCommandHandlers* pCommands, const std::string& storedPassword, IConsoleHost* pHost)
	: WebConnection(MAX_MESSAGE), m_pCommands(pCommands), m_pHost(pHost), m_StoredPassword(storedPassword)
{
	// The handler keeps this pointer; the destructor removes it before anything else is torn down.
	m_pCommands->AddCommandHandler(new CLogFeedCommand(this), LOG_FEED_COMMAND);
}

CRConServer::~CRConServer()
{
	m_pCommands->RemoveHandler(LOG_FEED_COMMAND, nullptr);
	StopServer();
	// Joins the verifier's workers after the server has stopped.
	m_Verifier.Stop();
}

bool CRConServer::StartServer(uint16_t port, const std::string& certificate, const std::string& key)
{
	// The mount is a member because Listen receives only a pointer to it.
	m_pMount = std::make_unique<lws_http_mount>();
	CHttpServer::InitMount(*m_pMount, m_DocumentRoot.c_str());
	SetCertificate(certificate, key);
	return Listen(port, RCON_PROTOCOL, m_pMount.get());
}

bool CRConServer::SetLogFeed(bool on)
{
	// m_pCommandConnection is set only while HandleCommand runs a command.
	auto it = m_pCommandConnection ? m_Sessions.find(m_pCommandConnection) : m_Sessions.end();
	if (it == m_Sessions.end())
		return false;
	it->second.m_bLogFeed = on;
	return true;
}

void CRConServer::Auth(lws* pConnection, bool success)
{
	Packet packet(RCON_MESSAGE_AUTH);
	CBinaryWriter(&packet).WriteUInt8(success ? 1 : 0);
	Send(pConnection, packet.GetData(), packet.GetLength());
}

void CRConServer::Log(lws* pConnection, eLogType type, const char* text)
{
	Packet packet(RCON_MESSAGE_LOG);
	CBinaryWriter writer(&packet);
	writer.WriteUInt8(static_cast<uint8_t>(type));
	writer.WriteString(text);
	Send(pConnection, packet.GetData(), packet.GetLength());
}

int CRConServer::EventHandler(lws* pConnection, int reason, void* pUser, void* pIn, size_t length)
{
	// Admin panel paths are served before the general file server sees the request.
	if (reason == LWS_CALLBACK_HTTP && AdminPanel::IsPanelPath(static_cast<const char*>(pIn)))
		return AdminPanel::Serve(pConnection, static_cast<const char*>(pIn));
	if (reason == LWS_CALLBACK_HTTP)
		return CHttpServer::HandleRequest(pConnection, reason, pUser, pIn, length);
	// Returning -1 refuses the WebSocket upgrade when its origin does not match.
	if (reason == LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION && !IsSameOriginUpgrade(pConnection))
		return -1;
	if (reason == LWS_CALLBACK_FILTER_HTTP_CONNECTION)
		return CHttpServer::FilterRequest(pConnection, m_DocumentRoot, pIn);
	// For this callback the socket descriptor arrives in pIn. It is forgotten again on any of the
	// three close or destroy reasons.
	if (reason == LWS_CALLBACK_FILTER_NETWORK_CONNECTION)
		FrameMaskCheck::Watch(static_cast<int>(reinterpret_cast<intptr_t>(pIn)));
	else if (reason == LWS_CALLBACK_CLOSED || reason == LWS_CALLBACK_CLOSED_HTTP || reason == LWS_CALLBACK_WSI_DESTROY)
		FrameMaskCheck::Forget(lws_get_socket_fd(pConnection));
	// Every reason, including those handled above without a return, is then passed on to
	// WebConnection.
	return WebConnection::EventHandler(pConnection, reason, pUser, pIn, length);
}

void CRConServer::OnPlayerConnect(lws* pConnection)
{
	m_Sessions[pConnection] = tSession();
	m_Sessions[pConnection].m_Address = PeerAddress(pConnection);
	// A connection that has not logged in is closed after LOGIN_TIMEOUT_SECONDS; a successful
	// login clears the timeout.
	lws_set_timeout(pConnection, PENDING_TIMEOUT_USER_OK, LOGIN_TIMEOUT_SECONDS);
}

void CRConServer::OnPlayerDisconnect(lws* pConnection)
{
	auto it = m_Sessions.find(pConnection);
	if (it == m_Sessions.end())
		return;
	// A check still running finds no one to answer.
	if (it->second.m_uCheck)
		m_Checks.erase(it->second.m_uCheck);
	m_Sessions.erase(it);
}

void CRConServer::ProcessMessage(lws* pConnection, const uint8_t* data, size_t length)
{
	auto it = m_Sessions.find(pConnection);
	if (it == m_Sessions.end())
		return;
	tSession& session = it->second;
	if (session.m_uCheck)
	{
		// Reading is paused; only what had arrived already lands here.
		if (session.m_Held.size() >= MAX_HELD_MESSAGES)
		{
			// More than MAX_HELD_MESSAGES held messages close the connection rather than grow the
			// queue.
			Close(pConnection);
			return;
		}
		session.m_Held.emplace_back(data, data + length);
		return;
	}
	WebConnection::ProcessMessage(pConnection, data, length);
}

void CRConServer::ProcessPacket(lws* pConnection, uint32_t id, Stream* pStream)
{
	switch (id)
	{
	case RCON_MESSAGE_COMMAND:
		HandleCommand(pConnection, pStream);
		break;
	case RCON_MESSAGE_PASSWORD:
		HandlePassword(pConnection, pStream);
		break;
	default:
		break;
	}
}

// The bcrypt check runs on the verifier's thread; the connection's later messages wait
// for its answer so that they are handled in the order they were sent.
void CRConServer::HandlePassword(lws* pConnection, Stream* pStream)
{
	std::string password;
	bool bRead = ReadText(pStream, password);
	// Refused without a check when the text is unreadable, no password is configured, the password
	// is empty, or it holds a NUL. The check takes c_str(), so "ab" + NUL + "cd" would be compared
	// as "ab".
	if (!bRead || m_StoredPassword.empty() || password.empty() || password.find('\0') != std::string::npos)
		return Auth(pConnection, false);
	const std::string& address = m_Sessions[pConnection].m_Address;
	uint64_t uWaitMs = 0;
	// Not even checked while the address waits: guessing gets slower with every failure.
	if (!m_LoginLimiter.MayTry(address, NowMs(), uWaitMs))
		return Auth(pConnection, false);

	// One queue per connection keeps each connection's answers in order.
	uint64_t uTicket = m_Verifier.Submit(std::to_string(reinterpret_cast<uintptr_t>(pConnection)), password, m_StoredPassword);
	if (uTicket == 0)
	{
		// No worker: check here rather than refuse every login.
		bool bMatches = VerifyPassword(password.c_str(), m_StoredPassword.c_str());
		RecordLogin(address, bMatches);
		if (bMatches)
		{
			m_Sessions[pConnection].m_bAuthenticated = true;
			lws_set_timeout(pConnection, NO_PENDING_TIMEOUT, 0);
		}
		return Auth(pConnection, bMatches);
	}
	m_Sessions[pConnection].m_uCheck = uTicket;
	m_Checks[uTicket] = pConnection;
	// Reading is paused until FinishPasswordChecks answers; messages already received land in
	// m_Held.
	lws_rx_flow_control(pConnection, 0);
}

void CRConServer::HandleCommand(lws* pConnection, Stream* pStream)
{
	auto it = m_Sessions.find(pConnection);
	if (it == m_Sessions.end() || !it->second.m_bAuthenticated)
		return Log(pConnection, LOGTYPE_ERROR, "Not authenticated");

	CRConLogger logger(this, pConnection);
	std::string text;
	if (!ReadText(pStream, text))
		return;
	CBaseObject* pConsole = m_pHost ? m_pHost->GetConsoleClient() : nullptr;
	// Both markers are set only for the duration of ConsoleCommand and cleared right after.
	m_pCommandConnection = pConnection;
	m_LogFeed.SetRunning(pConnection);
	bool bHandled = m_pCommands->ConsoleCommand(text.c_str(), pConsole, true);
	m_LogFeed.SetRunning(nullptr);
	m_pCommandConnection = nullptr;
	if (bHandled)
		return;
	// Only the first word, up to a space, is quoted, after LogSafe.
	std::string word(text.c_str(), strcspn(text.c_str(), " "));
	logger.LogFormatted(LOGTYPE_WARN,
		"'%s' is not recognized as an internal or external command, operable program or batch file.", LogSafe(word).c_str());
}

// Logged once per checked failure that starts a wait, so a guesser cannot flood the log:
// the attempts in between are refused unchecked and silently.
void CRConServer::RecordLogin(const std::string& address, bool success)
{
	// A nonzero delay means this failure started a wait for the address.
	uint64_t uDelayMs = m_LoginLimiter.Record(address, success, NowMs());
	if (uDelayMs)
		Context::LogWarn("Remote console: another wrong password from %s; its next login is checked in %.0f s at the earliest",
			address.c_str(), static_cast<double>(uDelayMs) / 1000.0);
}

void CRConServer::OnPolled()
{
	// Password results are handled before the feed lines are sent.
	FinishPasswordChecks();
	SendLogFeed();
}

void CRConServer::SendLogFeed()
{
	std::vector<CRConLogFeed::tLine> lines;
	m_LogFeed.Take(lines);
	if (lines.empty())
		return;
	for (auto& session : m_Sessions)
	{
		if (!session.second.m_bLogFeed || !session.second.m_bAuthenticated)
			continue;
		for (const CRConLogFeed::tLine& line : lines)
		{
			// A line is not sent to the session named in its m_pExcept.
			if (line.m_pExcept != session.first)
				Log(session.first, line.m_eType, line.m_Text.c_str());
		}
	}
}

void CRConServer::FinishPasswordChecks()
{
	// With no check pending, results stay in the verifier until the next poll that has one.
	if (m_Checks.empty())
		return;
	std::vector<CPasswordVerifier::tResult> results;
	m_Verifier.TakeResults(results);
	for (const CPasswordVerifier::tResult& result : results)
	{
		auto check = m_Checks.find(result.m_uTicket);
		// A ticket that is no longer here belonged to a connection that disconnected.
		if (check == m_Checks.end())
			continue;
		lws* pConnection = check->second;
		m_Checks.erase(check);
		auto it = m_Sessions.find(pConnection);
		if (it == m_Sessions.end())
			continue;
		// Cleared before the held messages run, so that RunHeldMessages does not stop at once.
		it->second.m_uCheck = 0;
		RecordLogin(it->second.m_Address, result.m_bMatches);
		if (result.m_bMatches)
		{
			it->second.m_bAuthenticated = true;
			lws_set_timeout(pConnection, NO_PENDING_TIMEOUT, 0);
		}
		Auth(pConnection, result.m_bMatches);
		RunHeldMessages(pConnection);
	}
}

void CRConServer::RunHeldMessages(lws* pConnection)
{
	for (;;)
	{
		auto it = m_Sessions.find(pConnection);
		// The session is looked up again each round, because a held message may end it. A held
		// password message that starts a new check stops the replay and keeps reading paused until
		// that check answers.
		if (it == m_Sessions.end() || it->second.m_uCheck)
			return;
		if (it->second.m_Held.empty())
		{
			// Reading resumes only once the held queue is empty.
			lws_rx_flow_control(pConnection, 1);
			return;
		}
		// Moved out and popped before it is processed, because processing may change m_Held or
		// erase the session.
		std::vector<uint8_t> message = std::move(it->second.m_Held.front());
		it->second.m_Held.pop_front();
		WebConnection::ProcessMessage(pConnection, message.data(), message.size());
	}
}

// ---- CRConLogger ----

CRConLogger::CRConLogger(CRConServer* pServer, lws* pConnection)
	: m_pServer(pServer), m_pConnection(pConnection), m_pPrevious(pServer->GetCommandHandlers()->SetLogger(this)),
	  m_MainThread(std::this_thread::get_id())
{
	// Besides the command output logger, it listens to the log sinks so that other lines from the
	// main thread are captured too.
	Context::AddLogSink(this);
}

CRConLogger::~CRConLogger()
{
	// The sink is removed and the logger restored before sending, so the lines it sends are not
	// captured again.
	Context::RemoveLogSink(this);
	m_pServer->GetCommandHandlers()->SetLogger(m_pPrevious);
	for (const auto& line : m_Lines)
		m_pServer->Log(m_pConnection, line.first, line.second.c_str());
	if (m_uDropped)
	{
		std::string more = std::to_string(m_uDropped) + " more lines of this command are in the server log.";
		m_pServer->Log(m_pConnection, LOGTYPE_WARN, more.c_str());
	}
}

void CRConLogger::Log(eLogType type, const char* text)
{
	// With no previous logger, Add itself counts the lines beyond the cap.
	if (m_Lines.size() < CRConServer::MAX_REPLY_LINES || !m_pPrevious)
		return Add(type, text);
	// Past the bound the reply's own lines go to the server log, as its last line says.
	++m_uDropped;
	// m_bForwarding stops OnLogMessage from capturing the forwarded line again if the previous
	// logger writes to the sinks.
	m_bForwarding = true;
	m_pPrevious->Log(type, text);
	m_bForwarding = false;
}

// Called under the log's lock: it only stores the line.
void CRConLogger::OnLogMessage(eLogType type, const char* text)
{
	// Other threads' lines (network, HTTP) were not caused by the command.
	if (std::this_thread::get_id() == m_MainThread && !m_bForwarding)
		Add(type, text);
}

void CRConLogger::Add(eLogType type, const char* text)
{
	// Once 1000 lines are held, the 1001st and every later one only raise m_uDropped.
	if (m_Lines.size() >= CRConServer::MAX_REPLY_LINES)
	{
		++m_uDropped;
		return;
	}
	// A null text is stored as an empty line.
	m_Lines.emplace_back(type, text ? text : "");
	// The console client shows these lines on a terminal too.
	ReplaceControlCharacters(m_Lines.back().second.data(), true);
}
