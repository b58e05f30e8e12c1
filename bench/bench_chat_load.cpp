// Chat under load: 100 headless clients in one game, ten of them chatting at once,
// every line delivered to all 100. The figure is the CPU time that the server process
// spends per round of lines (all its threads, read from the kernel), against a minimal
// ENet relay (bench/relay) that forwards the same lines to the same clients in the same
// run. The driver's own CPU time is not part of either figure.
//
// The server is the optimised build beside this program (build/bin/QuorrelServer),
// copied into a directory of its own under /tmp. Clients come from 127.0.0.2 upward,
// 16 per source address, which is what the server's transport admits from one address.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "TestClient.h"

namespace
{

using namespace BenchSupport;
using QuorrelClient::CTestClient;

constexpr size_t CLIENTS = 100;
constexpr size_t CLIENTS_PER_ADDRESS = 16;
constexpr size_t SENDERS = 10;
constexpr size_t LINES_PER_SENDER = 10;
constexpr size_t LINES_PER_ROUND = SENDERS * LINES_PER_SENDER;
constexpr int ROUNDS = 20;
constexpr Milliseconds ROUND_TIMEOUT{30000};
constexpr char HOST[] = "127.0.0.1";

bool StartServer(CChildProcess& process, const CTempDirectory& directory, uint16_t usPort, const char* pMode)
{
	namespace fs = std::filesystem;
	std::error_code error;
	const fs::path root = directory.GetPath();
	// A copy, not a link: the server finds its files beside its own executable.
	fs::copy_file(ExecutableDirectory() + "/QuorrelServer", root / "QuorrelServer", error);
	if (error)
		return false;
	fs::create_directories(root / "resources", error);
	fs::create_directories(root / "htdocs", error);
	std::ofstream config(root / "server.xml");
	config << "<config>\n<servername>Chat load</servername>\n<bindip>" << HOST << "</bindip>\n<port>" << usPort
		   << "</port>\n<httpserver>false</httpserver>\n<maxplayers>127</maxplayers>\n</config>\n";
	config.close();
	return config.good()
		&& process.Start(root.string(), {(root / "QuorrelServer").string(), "-noinput", pMode}, "Resources loaded,");
}

bool StartRelay(CChildProcess& process, const CTempDirectory& directory, uint16_t usPort)
{
	return process.Start(directory.GetPath(), {ExecutableDirectory() + "/chat_relay", HOST, std::to_string(usPort)}, "ready");
}

// Connects every client from its own share of the loopback addresses; a game server
// admits and joins them, a relay only needs the transport.
bool ConnectClients(std::vector<std::unique_ptr<CTestClient>>& clients, uint16_t usPort, bool bGameServer)
{
	for (size_t i = 0; i < CLIENTS; ++i)
	{
		auto pClient = std::make_unique<CTestClient>();
		pClient->SetSourceAddress("127.0.0." + std::to_string(2 + i / CLIENTS_PER_ADDRESS));
		if (bGameServer)
		{
			QuorrelClient::tConnectRequest request;
			request.m_strName = "Bot" + std::to_string(i);
			if (!pClient->Connect(HOST, usPort, request).IsAccepted() || !pClient->Join())
				return false;
		}
		else if (!pClient->ConnectTransport(HOST, usPort))
			return false;
		clients.push_back(std::move(pClient));
	}
	// A peer counts as connected on the far side only once the client's acknowledgement
	// has arrived there, and a relay broadcasts to connected peers only: let them settle.
	CTestClient::ServiceAll(Milliseconds(500));
	return true;
}

// One round: every sender says its lines, then every client waits for all of them.
bool ChatRound(std::vector<std::unique_ptr<CTestClient>>& clients, size_t uRound)
{
	for (auto& pClient : clients)
		pClient->ClearReceived();
	for (size_t uLine = 0; uLine < LINES_PER_SENDER; ++uLine)
	{
		for (size_t uSender = 0; uSender < SENDERS; ++uSender)
		{
			if (!clients[uSender]->Chat("round " + std::to_string(uRound) + " line " + std::to_string(uLine)))
				return false;
		}
	}
	// Only the count matters: the relay's lines are the raw client packets.
	return clients.front()->WaitUntil(
		[&] {
			for (auto& pClient : clients)
			{
				if (pClient->CountPackets(QuorrelClient::PACKET_CHAT) < LINES_PER_ROUND)
					return false;
			}
			return true;
		},
		ROUND_TIMEOUT);
}

void RunChatLoad(benchmark::State& state, bool bGameServer, const char* pMode)
{
	CTempDirectory directory("quorrel-chatload");
	const uint16_t usPort = PickFreePort();
	CChildProcess process;
	if (directory.GetPath().empty() || usPort == 0
		|| !(bGameServer ? StartServer(process, directory, usPort, pMode) : StartRelay(process, directory, usPort)))
	{
		state.SkipWithError("the process under test did not start");
		return;
	}
	std::vector<std::unique_ptr<CTestClient>> clients;
	if (!ConnectClients(clients, usPort, bGameServer))
	{
		state.SkipWithError("the clients could not connect");
		return;
	}
	if (!ChatRound(clients, 0))
	{
		state.SkipWithError("the first round of chat did not arrive");
		return;
	}

	double dTotalCpu = 0.0;
	size_t uRound = 1;
	for (auto _ : state)
	{
		const double dBefore = process.GetCpuSeconds();
		if (!ChatRound(clients, uRound++))
		{
			state.SkipWithError("a round of chat did not arrive in time");
			break;
		}
		const double dUsed = process.GetCpuSeconds() - dBefore;
		dTotalCpu += dUsed;
		state.SetIterationTime(dUsed);
	}

	const double dLines = static_cast<double>(state.iterations()) * LINES_PER_ROUND;
	if (dLines > 0)
	{
		state.counters["cpu_us_per_line"] = dTotalCpu / dLines * 1e6;
		state.counters["cpu_ns_per_delivery"] = dTotalCpu / (dLines * CLIENTS) * 1e9;
	}
	clients.clear();
	process.Stop();
}

void RegisterChatLoad()
{
	struct tMode
	{
		const char* m_pName;
		const char* m_pOption;
	};
	for (const tMode& mode : {tMode{"NetworkThread", "-multithreaded"}, tMode{"MainThread", "-disablemultithreaded"}})
	{
		const std::string suffix = std::string("/") + mode.m_pName;
		benchmark::RegisterBenchmark(("ChatLoad" + suffix).c_str(), RunChatLoad, true, mode.m_pOption)
			->UseManualTime()
			->Iterations(ROUNDS)
			->Unit(benchmark::kMicrosecond);
		// The relay has one mode; it is measured beside each server run to pair with it.
		benchmark::RegisterBenchmark(("Baseline_ChatLoad" + suffix).c_str(), RunChatLoad, false, mode.m_pOption)
			->UseManualTime()
			->Iterations(ROUNDS)
			->Unit(benchmark::kMicrosecond);
	}
}

} // namespace

int main(int argc, char** argv)
{
	// A server that died must not take the driver with it through a broken pipe.
	signal(SIGPIPE, SIG_IGN);
	RegisterChatLoad();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
