// Sync under load: 127 headless players walking, against the real server running the
// free-roam example with a 30 ms sync interval, for a fixed window. Two scenarios:
// everyone in one small area (every player streamed to every other), and everyone
// spread over a 4 km square on long lines (streaming in and out all the time).
//
// The figure is the server's CPU time over the window (all its threads, read from the
// kernel), against a minimal ENet relay (bench/relay, "others" mode) that receives the
// same players' sync and forwards each packet to every other client: the floor of any
// server that passes positions around. Beside it: CPU as a share of one core, frame
// work p50/p99 (the server's `status` over the window), packets and payload bytes per
// second that the players received, and resident memory.
//
// Players come from 127.0.0.2 upward, 16 per source address, the server's limit per
// address. QUORREL_LOAD_SECONDS shortens or lengthens the window (default 20).
#include <benchmark/benchmark.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchProcess.h"
#include "ClientProtocol.h"
#include "TestClient.h"

namespace
{

using namespace BenchSupport;
using QuorrelClient::CPath;
using QuorrelClient::CTestClient;
using Vantor3D::CVector3D;

constexpr size_t PLAYERS = 127;
constexpr size_t PLAYERS_PER_ADDRESS = 16;
// How often each player says where it is, as a game client does.
constexpr Milliseconds SEND_INTERVAL{100};
constexpr Milliseconds SETTLE{3000};
constexpr Milliseconds JOIN_TIMEOUT{120000};
constexpr char HOST[] = "127.0.0.1";

enum eScenario
{
	SCENARIO_ONE_AREA,
	SCENARIO_SPREAD,
};

double WindowSeconds()
{
	const char* pValue = getenv("QUORREL_LOAD_SECONDS");
	double dSeconds = pValue ? atof(pValue) : 20.0;
	return dSeconds > 0 ? dSeconds : 20.0;
}

// Player i's loop: a 10-unit square near the spawn points, or a 4 km line of its own
// walked at 150 units per second, each line starting at another point.
CPath PathOf(size_t i, eScenario scenario)
{
	if (scenario == SCENARIO_ONE_AREA)
	{
		float x = static_cast<float>(static_cast<int>(i % 12) - 6) * 3.0f;
		float y = static_cast<float>(static_cast<int>(i / 12) - 5) * 3.0f;
		return CPath({CVector3D(x - 5, y - 5, 3), CVector3D(x + 5, y - 5, 3), CVector3D(x + 5, y + 5, 3), CVector3D(x - 5, y + 5, 3)},
			5.0f, true);
	}
	float x = -2000.0f + static_cast<float>(i % 16) * 250.0f;
	float y = -2000.0f + static_cast<float>(i / 16) * 500.0f;
	return CPath({CVector3D(x, y, 3), CVector3D(x, 2000, 3), CVector3D(x, -2000, 3)}, 150.0f, true);
}

bool StartServer(CChildProcess& process, const CTempDirectory& directory, uint16_t usPort)
{
	namespace fs = std::filesystem;
	std::error_code error;
	const fs::path root = directory.GetPath();
	// A copy, not a link: the server finds its files beside its own executable.
	fs::copy_file(ExecutableDirectory() + "/QuorrelServer", root / "QuorrelServer", error);
	fs::create_directories(root / "resources", error);
	fs::create_directories(root / "htdocs", error);
	fs::copy(fs::path(QUORREL_EXAMPLES_DIR) / "resources" / "freeroam", root / "resources" / "freeroam",
		fs::copy_options::recursive, error);
	if (error)
		return false;
	std::ofstream config(root / "server.xml");
	config << "<config>\n<servername>Sync load</servername>\n<bindip>" << HOST << "</bindip>\n<port>" << usPort
		   << "</port>\n<httpserver>false</httpserver>\n<maxplayers>127</maxplayers>\n<logpath></logpath>\n"
		   << "<syncmethod>interval</syncmethod>\n<syncinterval>30</syncinterval>\n"
		   << "<resources><resource src=\"freeroam\"/></resources>\n</config>\n";
	config.close();
	// Console input stays open: the driver reads the frame times with `status`.
	return config.good() && process.Start(root.string(), {(root / "QuorrelServer").string()}, "Resources loaded,");
}

bool StartRelay(CChildProcess& process, const CTempDirectory& directory, uint16_t usPort)
{
	return process.Start(directory.GetPath(),
		{ExecutableDirectory() + "/chat_relay", HOST, std::to_string(usPort), "others"}, "ready");
}

bool ConnectPlayers(std::vector<std::unique_ptr<CTestClient>>& players, uint16_t usPort, bool bGameServer, eScenario scenario)
{
	for (size_t i = 0; i < PLAYERS; ++i)
	{
		auto pClient = std::make_unique<CTestClient>();
		pClient->SetSourceAddress("127.0.0." + std::to_string(2 + i / PLAYERS_PER_ADDRESS));
		if (bGameServer)
		{
			QuorrelClient::tConnectRequest request;
			request.m_strName = "Walker" + std::to_string(i);
			QuorrelClient::tAdmission admission = pClient->Connect(HOST, usPort, request);
			if (!admission.IsAccepted())
			{
				fprintf(stderr, "player %zu was not admitted: result %d, code %u\n", i, static_cast<int>(admission.m_eResult),
					admission.m_uReason);
				return false;
			}
		}
		else if (!pClient->ConnectTransport(HOST, usPort))
			return false;
		players.push_back(std::move(pClient));
	}
	if (!bGameServer)
		return true;
	// Everyone joins together, and walking starts once everyone is in.
	for (auto& pPlayer : players)
		pPlayer->Joined();
	auto allJoined = [&] {
		for (auto& pPlayer : players)
		{
			if (!pPlayer->IsJoinComplete())
				return false;
		}
		return true;
	};
	if (!players.front()->WaitUntil(allJoined, JOIN_TIMEOUT))
	{
		fprintf(stderr, "not every player completed joining in time\n");
		return false;
	}
	for (size_t i = 0; i < players.size(); ++i)
		players[i]->Walk(PathOf(i, scenario), SEND_INTERVAL);
	return true;
}

struct tTraffic
{
	double m_dPackets = 0;
	double m_dBytes = 0;
};

// Counts what the players received since the last call and forgets it, so that the
// logs stay small over a long window.
void Drain(std::vector<std::unique_ptr<CTestClient>>& players, tTraffic& traffic)
{
	for (auto& pPlayer : players)
	{
		for (const QuorrelClient::tReceivedPacket& packet : pPlayer->GetPackets())
		{
			traffic.m_dPackets += 1;
			traffic.m_dBytes += static_cast<double>(packet.m_Body.size());
		}
		pPlayer->ClearReceived();
	}
}

// For the relay, which makes no player elements: every player sends a one-record sync
// list of a walking ped's size, on the channel and with the flags a walk uses.
void SendRelaySync(std::vector<std::unique_ptr<CTestClient>>& players, size_t uStep)
{
	for (size_t i = 0; i < players.size(); ++i)
	{
		QuorrelClient::tMotion motion;
		motion.m_vecPosition = CVector3D(static_cast<float>(i), static_cast<float>(uStep), 3);
		const QuorrelClient::Bytes tail(QuorrelClient::GetSyncTailSize(QuorrelClient::ELEMENT_PLAYER), 0);
		const QuorrelClient::tSyncRecord record{QuorrelClient::ELEMENT_PLAYER, static_cast<int32_t>(i),
			QuorrelClient::EncodeEntitySyncBody(motion, tail)};
		players[i]->SendPacket(QuorrelClient::PACKET_SYNC,
			QuorrelClient::EncodeSyncList(std::span<const QuorrelClient::tSyncRecord>(&record, 1)),
			Vantor3D::PACKETFLAGS_RELIABLE, 1);
	}
}

// "Frames since the last status: N, X ms median, Y ms 99th percentile"
bool ReadFrameTimes(CChildProcess& process, double& median, double& p99)
{
	process.ClearOutput();
	if (!process.WriteLine("status"))
		return false;
	std::string line = process.WaitForLine("Frames since the last status", Milliseconds(5000));
	size_t uAt = line.find("Frames since the last status");
	unsigned long long uFrames = 0;
	return uAt != std::string::npos
		&& sscanf(line.c_str() + uAt, "Frames since the last status: %llu, %lf ms median, %lf ms 99th percentile", &uFrames,
			   &median, &p99) == 3;
}

void RunSyncLoad(benchmark::State& state, bool bGameServer, eScenario scenario)
{
	CTempDirectory directory("quorrel-syncload");
	const uint16_t usPort = PickFreePort();
	CChildProcess process;
	if (directory.GetPath().empty() || usPort == 0
		|| !(bGameServer ? StartServer(process, directory, usPort) : StartRelay(process, directory, usPort)))
	{
		state.SkipWithError("the process under test did not start");
		return;
	}
	std::vector<std::unique_ptr<CTestClient>> players;
	if (!ConnectPlayers(players, usPort, bGameServer, scenario))
	{
		state.SkipWithError("the players could not connect");
		return;
	}
	CTestClient::ServiceAll(SETTLE);
	tTraffic ignored;
	Drain(players, ignored);

	const double dWindow = WindowSeconds();
	for (auto _ : state)
	{
		double dMedian = 0, dP99 = 0;
		if (bGameServer)
			ReadFrameTimes(process, dMedian, dP99);
		const double dCpuBefore = process.GetCpuSeconds();
		const auto start = std::chrono::steady_clock::now();
		const auto end = start + std::chrono::duration_cast<Milliseconds>(std::chrono::duration<double>(dWindow));
		auto nextSend = start;
		size_t uStep = 0;
		tTraffic traffic;
		while (std::chrono::steady_clock::now() < end)
		{
			if (!bGameServer && std::chrono::steady_clock::now() >= nextSend)
			{
				SendRelaySync(players, uStep++);
				nextSend += SEND_INTERVAL;
			}
			CTestClient::ServiceAll(Milliseconds(10));
			Drain(players, traffic);
		}
		const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		const double dCpu = process.GetCpuSeconds() - dCpuBefore;
		if (bGameServer && !ReadFrameTimes(process, dMedian, dP99))
			state.SkipWithError("the server did not answer `status`");
		state.SetIterationTime(dCpu);
		state.counters["cpu_share"] = dCpu / dSeconds;
		state.counters["packets_per_s"] = traffic.m_dPackets / dSeconds;
		state.counters["payload_MB_per_s"] = traffic.m_dBytes / dSeconds / 1e6;
		state.counters["rss_MB"] = static_cast<double>(process.GetResidentKB()) / 1024.0;
		if (bGameServer)
		{
			state.counters["frame_p50_ms"] = dMedian;
			state.counters["frame_p99_ms"] = dP99;
		}
	}
	players.clear();
	process.Stop();
}

void RegisterSyncLoad()
{
	struct tScenario
	{
		const char* m_pName;
		eScenario m_eScenario;
	};
	for (const tScenario& scenario : {tScenario{"OneArea", SCENARIO_ONE_AREA}, tScenario{"Spread", SCENARIO_SPREAD}})
	{
		const std::string suffix = std::string("/") + scenario.m_pName;
		benchmark::RegisterBenchmark(("SyncLoad" + suffix).c_str(), RunSyncLoad, true, scenario.m_eScenario)
			->UseManualTime()
			->Iterations(1)
			->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark(("Baseline_SyncLoad" + suffix).c_str(), RunSyncLoad, false, scenario.m_eScenario)
			->UseManualTime()
			->Iterations(1)
			->Unit(benchmark::kMillisecond);
	}
}

} // namespace

int main(int argc, char** argv)
{
	// A server that died must not take the driver with it through a broken pipe.
	signal(SIGPIPE, SIG_IGN);
	RegisterSyncLoad();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
