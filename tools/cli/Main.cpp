// quorrel-bot: connects simulated players to a server for a bounded time and
// prints what each of them was told.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BotOptions.h"
#include "QueryProtocol.h"
#include "SourceAddresses.h"
#include "TestClient.h"

using namespace QuorrelClient;

namespace
{

// The transport handshake, then the server's answer to the connect request.
constexpr Milliseconds CONNECT_WAIT{5000};
// Bounds the wait for the server's accept once every connect request is out; QUIT_WAIT bounds the
// wait for players to drop after quitting.
constexpr Milliseconds ADMISSION_WAIT{10000};
constexpr Milliseconds QUIT_WAIT{2000};

// Values match the exit statuses in the usage text; when both an admission and the query fail,
// main returns the admission status.
enum eExitStatus
{
	EXIT_ALL_ADMITTED = 0,
	EXIT_ADMISSION_FAILED = 1,
	EXIT_BAD_COMMAND_LINE = 2,
	EXIT_QUERY_FAILED = 3,
};

// One simulated player and how much of its news has been printed.
struct tBot
{
	std::string m_strName;
	// The local address it sends from; empty for any.
	std::string m_strSource;
	std::unique_ptr<CTestClient> m_pClient;
	// Set only in AdmitAll, once the server accepted the connect request; most later steps act
	// only on admitted bots.
	bool m_bAdmitted = false;
	// These flags make each one-off message print at most once across repeated Report calls.
	bool m_bJoinReported = false;
	bool m_bDisconnectReported = false;
	bool m_bPlayerReported = false;
	// Number of entries of the client's chat, client-event and network-event lists already
	// printed; Report resumes from them.
	size_t m_uChatPrinted = 0;
	size_t m_uClientEventsPrinted = 0;
	size_t m_uNetworkEventsPrinted = 0;
};

// A value the server never sent prints as (not sent), a sent one in quotes.
std::string Quoted(const std::optional<std::string>& text)
{
	return text ? "\"" + *text + "\"" : std::string("(not sent)");
}

// Returns false both when no reply came and when a reply could not be parsed; main turns that into
// exit status 3 unless an admission also failed.
bool RunQuery(const tBotOptions& options)
{
	tQueryResult result = QueryServer(options.m_strHost, options.m_usPort, tQueryRequest{});
	if (!result.m_bAnswered)
	{
		printf("query: no answer\n");
		return false;
	}
	if (!result.m_bParsed)
	{
		printf("query: malformed answer of %zu bytes\n", result.m_Reply.size());
		return false;
	}
	const tQueryReply& info = result.m_Info;
	printf("query: game %u, \"%s\", server \"%s\", mode \"%s\", map \"%s\", %u/%u players%s\n", info.m_ucGameId,
		info.m_strGameTitle.c_str(), info.m_strServerName.c_str(), info.m_strGameMode.c_str(), info.m_strMapName.c_str(),
		info.m_ucClientCount, info.m_ucPlayerLimit, info.HasPassword() ? ", password" : "");
	for (const tQueryPlayer& player : info.m_Players)
		printf("query: player %u %s\n", player.m_ucSlot, player.m_strName.c_str());
	for (const auto& [strName, strValue] : info.m_Rules)
		printf("query: rule %s = %s\n", strName.c_str(), strValue.c_str());
	return true;
}

// Every player's transport connection and connect request run at once, so that a
// server that does not answer costs one wait, not one per player.
void AdmitAll(std::vector<tBot>& bots, const tBotOptions& options)
{
	// The lambda captures deadline by reference, so reassigning it before the second wait gives
	// that wait its own limit. Each pass services every client for 10 ms, until the deadline or
	// until no bot matches pending.
	auto deadline = std::chrono::steady_clock::now() + CONNECT_WAIT;
	auto waitFor = [&](auto&& pending) {
		while (std::chrono::steady_clock::now() < deadline && std::any_of(bots.begin(), bots.end(), pending))
			CTestClient::ServiceAll(Milliseconds(10));
	};
	// Marks bots still in progress; a bot cleared here has had its failure printed and is skipped
	// by the later steps.
	std::vector<bool> started(bots.size(), false);
	for (size_t i = 0; i < bots.size(); ++i)
	{
		tBot& bot = bots[i];
		started[i] = bot.m_pClient->BeginConnect(options.m_strHost, options.m_usPort);
		if (!started[i])
			printf("[%s] could not open a connection%s%s to %s:%u\n", bot.m_strName.c_str(),
				bot.m_strSource.empty() ? "" : " from ", bot.m_strSource.c_str(), options.m_strHost.c_str(), options.m_usPort);
	}
	// Waits until no handshake is still under way, whether it succeeded or not.
	waitFor([](const tBot& bot) { return bot.m_pClient->IsConnecting(); });
	for (size_t i = 0; i < bots.size(); ++i)
	{
		tBot& bot = bots[i];
		tConnectRequest request;
		request.m_strName = bot.m_strName;
		request.m_strPassword = options.m_strPassword;
		request.m_ucGameId = options.m_ucGameId;
		// A bot that never started was already reported. Any other bot whose transport did not
		// come up, or whose request could not be sent, is abandoned and dropped from started so it
		// is not reported twice.
		if (!started[i] || (bot.m_pClient->IsConnected() && bot.m_pClient->SendConnectRequest(request)))
			continue;
		bot.m_pClient->AbandonConnect();
		printf("[%s] could not connect to %s:%u\n", bot.m_strName.c_str(), options.m_strHost.c_str(), options.m_usPort);
		started[i] = false;
	}
	deadline = std::chrono::steady_clock::now() + ADMISSION_WAIT;
	// A bot stays pending while connected without an accept; a refusal that closes the connection
	// ends its wait.
	waitFor([](const tBot& bot) { return bot.m_pClient->IsConnected() && !bot.m_pClient->GetAccept(); });
	for (size_t i = 0; i < bots.size(); ++i)
	{
		tBot& bot = bots[i];
		CTestClient& client = *bot.m_pClient;
		if (!started[i])
			continue;
		if (client.GetAccept())
		{
			bot.m_bAdmitted = true;
			printf("[%s] admitted: slot %d\n", bot.m_strName.c_str(), client.GetSlot());
		}
		else if (!client.IsConnected())
		{
			bot.m_bDisconnectReported = true;
			// Code 0 when no reason arrived.
			uint32_t uReason = client.GetDisconnectReason().value_or(0);
			printf("[%s] refused: code %u (%s)\n", bot.m_strName.c_str(), uReason, GetDisconnectReasonText(uReason));
		}
		else
			printf("[%s] no answer to the connect request\n", bot.m_strName.c_str());
	}
}

// Prints what arrived since the last call.
void Report(tBot& bot)
{
	// Each call prints only what is new: one-off messages are guarded by the bot's flags, and list
	// entries by its printed counts. The disconnect line is printed only for an admitted bot,
	// since refusals were reported in AdmitAll.
	CTestClient& client = *bot.m_pClient;
	const char* pName = bot.m_strName.c_str();
	if (!bot.m_bJoinReported && client.IsJoinComplete())
	{
		bot.m_bJoinReported = true;
		printf("[%s] joined: server %s, game mode %s, map %s, %zu resources, %zu clients\n", pName,
			Quoted(client.GetServerName()).c_str(), Quoted(client.GetGameMode()).c_str(), Quoted(client.GetMapName()).c_str(),
			client.GetResources().size(), client.GetClients().size());
	}
	if (!bot.m_bPlayerReported && client.GetPlayer())
	{
		bot.m_bPlayerReported = true;
		const Vantor3D::CVector3D& position = client.GetPlayer()->m_Motion.m_vecPosition;
		printf("[%s] player element %d at (%.1f, %.1f, %.1f)\n", pName, client.GetPlayer()->m_iId, position.x, position.y,
			position.z);
	}
	for (; bot.m_uChatPrinted < client.GetChat().size(); ++bot.m_uChatPrinted)
	{
		const tChatLine& line = client.GetChat()[bot.m_uChatPrinted];
		printf("[%s] chat (colour 0x%08X): %s\n", pName, line.m_uColour, line.m_strText.c_str());
	}
	for (; bot.m_uClientEventsPrinted < client.GetClientEvents().size(); ++bot.m_uClientEventsPrinted)
	{
		const tClientEvent& event = client.GetClientEvents()[bot.m_uClientEventsPrinted];
		printf("[%s] client %s: slot %d %s\n", pName, event.m_bJoined ? "joined" : "left", event.m_iSlot, event.m_strName.c_str());
	}
	for (; bot.m_uNetworkEventsPrinted < client.GetNetworkEvents().size(); ++bot.m_uNetworkEventsPrinted)
	{
		const tNetworkEvent& event = client.GetNetworkEvents()[bot.m_uNetworkEventsPrinted];
		printf("[%s] network event %s with %zu arguments\n", pName, event.m_strName.c_str(), event.m_pArguments->GetArrayCount());
	}
	if (!bot.m_bDisconnectReported && bot.m_bAdmitted && !client.IsConnected())
	{
		bot.m_bDisconnectReported = true;
		uint32_t uReason = client.GetDisconnectReason().value_or(0);
		printf("[%s] disconnected: code %u (%s)\n", pName, uReason, GetDisconnectReasonText(uReason));
	}
}

// What the player saw of the world and, when it walked, how often it said where it was.
void ReportWorld(tBot& bot, const tBotOptions& options)
{
	// Nothing is printed for a bot that was never admitted, or when --no-join kept it from
	// joining.
	const CTestClient& client = *bot.m_pClient;
	if (!bot.m_bAdmitted || !options.m_bJoin)
		return;
	printf("[%s] world: %zu elements now, %zu streamed in, %zu streamed out", bot.m_strName.c_str(),
		client.GetWorld().GetElements().size(), client.GetWorld().GetCreateCount(), client.GetWorld().GetDeleteCount());
	if (!options.m_Path.empty())
		printf(", %zu positions sent", client.GetWalkSyncCount());
	printf("\n");
}

void SendGreetings(tBot& bot, const tBotOptions& options)
{
	if (!options.m_strChat.empty())
		bot.m_pClient->Chat(options.m_strChat);
	if (!options.m_strCommand.empty())
	{
		// Only reached with a non-empty command. Text such as "/give 5 x" loses its leading slash
		// and splits at the first space into command "give" and parameters "5 x"; with no space
		// the parameters are empty.
		std::string line = options.m_strCommand;
		if (line[0] == '/')
			line.erase(0, 1);
		size_t uSpace = line.find(' ');
		std::string command = line.substr(0, uSpace);
		std::string parameters = uSpace == std::string::npos ? std::string() : line.substr(uSpace + 1);
		bot.m_pClient->Command(command, parameters);
	}
}

} // namespace

int main(int argc, char** argv)
{
	tBotOptions options;
	std::string error;
	if (!ParseBotOptions(argc, argv, options, error))
	{
		// Error and usage go to stderr with status 2, while --help alone goes to stdout with
		// status 0.
		fprintf(stderr, "quorrel-bot: %s\n\n%s", error.c_str(), GetBotUsage());
		return EXIT_BAD_COMMAND_LINE;
	}
	if (options.m_bHelp)
	{
		fputs(GetBotUsage(), stdout);
		return EXIT_ALL_ADMITTED;
	}
	// Line buffering makes each report line appear as soon as it is printed, even when stdout is a
	// pipe.
	setvbuf(stdout, nullptr, _IOLBF, 0);

	// The query runs before any player connects; its failure only changes the final exit status.
	bool bQueryFailed = options.m_bQuery && !RunQuery(options);

	// Beyond the server's limit per address, players come from further loopback addresses.
	bool bSpread = options.m_bSourcesGiven || options.m_uPlayers > options.m_uPerAddress;
	// Spreading over source addresses needs a loopback server. An explicit --sources to another
	// host is a command-line error, while spreading implied only by the player count falls back to
	// one address with a warning.
	if (bSpread && !IsLoopbackHost(options.m_strHost))
	{
		if (options.m_bSourcesGiven)
		{
			fprintf(stderr, "quorrel-bot: --sources works only with a server on this machine (127.0.0.0/8), not %s\n",
				options.m_strHost.c_str());
			return EXIT_BAD_COMMAND_LINE;
		}
		fprintf(stderr, "quorrel-bot: all %u players come from one address; the server may refuse those beyond %u\n",
			options.m_uPlayers, options.m_uPerAddress);
		bSpread = false;
	}

	std::vector<tBot> bots(options.m_uPlayers);
	for (unsigned i = 0; i < options.m_uPlayers; ++i)
	{
		// One player keeps the name as given; several get 1-based suffixes such as bot1 and bot2.
		bots[i].m_strName = options.m_uPlayers == 1 ? options.m_strName : options.m_strName + std::to_string(i + 1);
		bots[i].m_pClient = std::make_unique<CTestClient>();
		if (bSpread)
		{
			// Players 0 to 15 share the first address at the default of 16 per address, players 16
			// to 31 the second, and so on.
			bots[i].m_strSource = GetSourceAddress(options.m_Sources, i, options.m_uPerAddress);
			bots[i].m_pClient->SetSourceAddress(bots[i].m_strSource);
		}
	}
	AdmitAll(bots, options);
	for (tBot& bot : bots)
	{
		// Only admitted bots report joining, and none under --no-join.
		if (bot.m_bAdmitted && options.m_bJoin)
			bot.m_pClient->Joined();
	}

	// The do-while services the clients at least once, even for a duration of 0.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<Milliseconds>(
		std::chrono::duration<double>(options.m_dDuration));
	std::vector<bool> greeted(bots.size(), false);
	do
	{
		CTestClient::ServiceAll(Milliseconds(50));
		for (size_t i = 0; i < bots.size(); ++i)
		{
			tBot& bot = bots[i];
			// Chat and commands go out once the player is in the game, or at once without joining.
			if (bot.m_bAdmitted && !greeted[i] && (bot.m_pClient->IsJoinComplete() || !options.m_bJoin))
			{
				// greeted makes chat, command and walk start happen once per bot.
				greeted[i] = true;
				SendGreetings(bot, options);
				if (!options.m_Path.empty())
					bot.m_pClient->Walk(CPath(options.m_Path, options.m_fSpeed, true));
			}
			Report(bot);
		}
	} while (std::chrono::steady_clock::now() < deadline);

	// Every player quits at once, so that leaving costs one wait, not one per player.
	size_t uAdmitted = 0;
	for (tBot& bot : bots)
	{
		uAdmitted += bot.m_bAdmitted ? 1 : 0;
		if (bot.m_pClient->IsConnected())
		{
			Report(bot);
			ReportWorld(bot, options);
			// Each still-connected bot gets its last report and world summary before quitting.
			// Marking the disconnect reported keeps Report from printing the bot's own quit as a
			// disconnect.
			bot.m_bDisconnectReported = true;
			bot.m_pClient->Quit(DISCONNECT_QUIT);
		}
	}
	// Waits up to QUIT_WAIT for every client to drop, servicing all of them while the quits go
	// out.
	auto quitDeadline = std::chrono::steady_clock::now() + QUIT_WAIT;
	while (std::chrono::steady_clock::now() < quitDeadline
		&& std::any_of(bots.begin(), bots.end(), [](const tBot& bot) { return bot.m_pClient->IsConnected(); }))
		CTestClient::ServiceAll(Milliseconds(10));
	// Whatever each client reached by then, Disconnect is called on all of them.
	for (tBot& bot : bots)
		bot.m_pClient->Disconnect(0, Milliseconds(0));
	// What the last players saw of the others leaving.
	for (tBot& bot : bots)
		Report(bot);
	printf("%zu of %zu players admitted\n", uAdmitted, bots.size());
	// Any unadmitted bot gives status 1, ahead of a failed query.
	if (uAdmitted != bots.size())
		return EXIT_ADMISSION_FAILED;
	return bQueryFailed ? EXIT_QUERY_FAILED : EXIT_ALL_ADMITTED;
}
