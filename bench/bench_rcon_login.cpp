// Remote-console logins under attack: the wall time of one chat round trip of a
// player (chat sent, the server's broadcast back) while a burst of wrong remote-console
// passwords is being checked (each a bcrypt computation of cost 10), against the same
// round trip on a quiet server in the same run. A second figure is the round trip of a
// remote-console command (sent, its reply back), against the quiet chat round trip.
//
// The server is the optimised build beside this program (build/bin/QuorrelServer),
// copied into a directory of its own under /tmp, with one joined player.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "RConClient.h"
#include "TestClient.h"

namespace
{

using namespace BenchSupport;
using QuorrelClient::CRConClient;
using QuorrelClient::CTestClient;

constexpr char HOST[] = "127.0.0.1";
constexpr char PASSWORD[] = "bench password";
constexpr size_t INTRUDERS = 8;
constexpr size_t GUESSES = 5;
constexpr int ROUNDS = 40;
constexpr Milliseconds WAIT{15000};

enum eLoad
{
	LOAD_QUIET,
	LOAD_LOGIN_BURST,
	LOAD_RCON_COMMAND,
};

struct tServer
{
	CTempDirectory m_Directory{"quorrel-rconlogin"};
	CChildProcess m_Process;
	uint16_t m_usPort = 0;
	uint16_t m_usRConPort = 0;

	bool Start()
	{
		namespace fs = std::filesystem;
		m_usPort = PickFreePort();
		do
			m_usRConPort = PickFreePort();
		while (m_usRConPort == m_usPort);
		std::error_code error;
		const fs::path root = m_Directory.GetPath();
		fs::copy_file(ExecutableDirectory() + "/QuorrelServer", root / "QuorrelServer", error);
		if (error || m_usPort == 0)
			return false;
		fs::create_directories(root / "resources", error);
		std::ofstream config(root / "server.xml");
		config << "<config><bindip>" << HOST << "</bindip><port>" << m_usPort
			   << "</port><httpserver>false</httpserver><rcon>true</rcon><rconport>" << m_usRConPort
			   << "</rconport><rconpassword>" << PASSWORD << "</rconpassword></config>\n";
		config.close();
		return config.good()
			&& m_Process.Start(root.string(), {(root / "QuorrelServer").string(), "-noinput"}, "Resources loaded,");
	}
};

// Opens the intruders' connections once; each burst is GUESSES wrong passwords from each.
class CBurst
{
public:
	bool Connect(uint16_t port)
	{
		for (size_t i = 0; i < INTRUDERS; ++i)
		{
			m_Intruders.push_back(std::make_unique<CRConClient>());
			if (!m_Intruders.back()->Connect(HOST, port, WAIT))
				return false;
		}
		return true;
	}

	// Starts a burst when the previous one has been answered in full.
	void KeepGoing()
	{
		for (auto& pIntruder : m_Intruders)
			pIntruder->Service(Milliseconds(0));
		if (m_uAnswersWanted && !IsAnswered())
			return;
		m_uAnswersWanted += GUESSES;
		for (auto& pIntruder : m_Intruders)
		{
			for (size_t i = 0; i < GUESSES; ++i)
				pIntruder->SendPassword("guess " + std::to_string(i));
			pIntruder->Service(Milliseconds(0));
		}
	}

	bool IsAnswered() const
	{
		for (const auto& pIntruder : m_Intruders)
		{
			if (pIntruder->GetLoginAnswers().size() < m_uAnswersWanted)
				return false;
		}
		return true;
	}

	size_t GetChecks() const { return m_uAnswersWanted * m_Intruders.size(); }

private:
	std::vector<std::unique_ptr<CRConClient>> m_Intruders;
	size_t m_uAnswersWanted = 0;
};

void RunRoundTrips(benchmark::State& state, eLoad load)
{
	tServer server;
	if (!server.Start())
	{
		state.SkipWithError("the server did not start");
		return;
	}
	CTestClient player;
	QuorrelClient::tConnectRequest request;
	request.m_strName = "Player";
	if (!player.Connect(HOST, server.m_usPort, request).IsAccepted() || !player.Join())
	{
		state.SkipWithError("the player was not admitted");
		return;
	}
	CBurst burst;
	CRConClient admin;
	admin.SetIdle([] { CTestClient::ServiceAll(Milliseconds(0)); });
	if ((load == LOAD_LOGIN_BURST && !burst.Connect(server.m_usRConPort))
		|| (load == LOAD_RCON_COMMAND
			&& (!admin.Connect(HOST, server.m_usRConPort, WAIT) || admin.Login(PASSWORD, WAIT) != true)))
	{
		state.SkipWithError("the remote console did not answer");
		return;
	}

	size_t uRound = 0;
	for (auto _ : state)
	{
		if (load == LOAD_LOGIN_BURST)
			burst.KeepGoing();
		const std::string text = "round " + std::to_string(uRound++);
		const auto start = std::chrono::steady_clock::now();
		bool bArrived;
		if (load == LOAD_RCON_COMMAND)
		{
			const size_t uBefore = admin.GetLines().size();
			bArrived = admin.SendCommand("/stop " + text) && admin.WaitForLine(text, uBefore, WAIT).has_value();
		}
		else
		{
			bArrived = player.Chat(text) && player.WaitForChat("Player: " + text, WAIT).has_value();
		}
		const auto elapsed = std::chrono::steady_clock::now() - start;
		if (!bArrived)
		{
			state.SkipWithError("a round trip did not complete");
			break;
		}
		state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
	}
	if (load == LOAD_LOGIN_BURST)
		state.counters["wrong_passwords_checked"] = static_cast<double>(burst.GetChecks());
	server.m_Process.Stop();
}

} // namespace

int main(int argc, char** argv)
{
	signal(SIGPIPE, SIG_IGN);
	struct tRow
	{
		const char* m_pName;
		eLoad m_eLoad;
	};
	for (const tRow& row : {tRow{"ChatRoundTrip", LOAD_LOGIN_BURST}, tRow{"Baseline_ChatRoundTrip", LOAD_QUIET},
			 tRow{"RConCommandRoundTrip", LOAD_RCON_COMMAND}, tRow{"Baseline_RConCommandRoundTrip", LOAD_QUIET}})
	{
		benchmark::RegisterBenchmark(row.m_pName, RunRoundTrips, row.m_eLoad)
			->UseManualTime()
			->Iterations(ROUNDS)
			->Unit(benchmark::kMillisecond);
	}
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
