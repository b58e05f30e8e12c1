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

#include "TestClient.h"

namespace
{

using QuorrelClient::CTestClient;
using Milliseconds = std::chrono::milliseconds;

constexpr size_t CLIENTS = 100;
constexpr size_t CLIENTS_PER_ADDRESS = 16;
constexpr size_t SENDERS = 10;
constexpr size_t LINES_PER_SENDER = 10;
constexpr size_t LINES_PER_ROUND = SENDERS * LINES_PER_SENDER;
constexpr int ROUNDS = 20;
constexpr Milliseconds START_TIMEOUT{15000};
constexpr Milliseconds ROUND_TIMEOUT{30000};
constexpr char HOST[] = "127.0.0.1";

std::string ExecutableDirectory()
{
	std::error_code error;
	std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
	return error ? std::string(".") : self.parent_path().string();
}

// A UDP port on 127.0.0.1 that nobody holds right now.
uint16_t PickFreePort()
{
	int iFd = socket(AF_INET, SOCK_DGRAM, 0);
	if (iFd < 0)
		return 0;
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	uint16_t usPort = 0;
	if (bind(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
		&& getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
		usPort = ntohs(address.sin_port);
	close(iFd);
	return usPort;
}

// A child process whose standard output is drained on a thread of its own, and whose
// CPU time (every thread, living or ended) the kernel reports on request.
class CChildProcess
{
public:
	~CChildProcess() { Stop(); }

	bool Start(const std::string& directory, const std::vector<std::string>& arguments, const std::string& readyText)
	{
		int outPipe[2];
		int inPipe[2];
		if (pipe(outPipe) != 0)
			return false;
		if (pipe(inPipe) != 0)
		{
			close(outPipe[0]);
			close(outPipe[1]);
			return false;
		}
		std::vector<char*> argv;
		for (const std::string& argument : arguments)
			argv.push_back(const_cast<char*>(argument.c_str()));
		argv.push_back(nullptr);

		m_Pid = fork();
		if (m_Pid == 0)
		{
			dup2(inPipe[0], STDIN_FILENO);
			dup2(outPipe[1], STDOUT_FILENO);
			close(inPipe[0]);
			close(inPipe[1]);
			close(outPipe[0]);
			close(outPipe[1]);
			if (chdir(directory.c_str()) != 0)
				_exit(127);
			execv(argv[0], argv.data());
			_exit(127);
		}
		close(inPipe[0]);
		close(outPipe[1]);
		m_iStdin = inPipe[1];
		if (m_Pid < 0)
		{
			close(outPipe[0]);
			return false;
		}
		m_ReadyText = readyText;
		m_Reader = std::thread([this, iFd = outPipe[0]] { ReaderMain(iFd); });

		std::unique_lock<std::mutex> lock(m_Mutex);
		return m_ReadyChanged.wait_for(lock, START_TIMEOUT, [this] { return m_bReady || m_bEnded; }) && m_bReady;
	}

	// CPU seconds that the process has used so far; negative when it cannot be read.
	double GetCpuSeconds() const
	{
		clockid_t clock;
		timespec time;
		if (m_Pid <= 0 || clock_getcpuclockid(m_Pid, &clock) != 0 || clock_gettime(clock, &time) != 0)
			return -1.0;
		return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
	}

	// Closes its input and interrupts it; a process that does not end in time is killed.
	void Stop()
	{
		if (m_iStdin >= 0)
			close(m_iStdin);
		m_iStdin = -1;
		if (m_Pid > 0)
		{
			kill(m_Pid, SIGINT);
			const auto deadline = std::chrono::steady_clock::now() + Milliseconds(5000);
			int iStatus = 0;
			while (waitpid(m_Pid, &iStatus, WNOHANG) == 0)
			{
				if (std::chrono::steady_clock::now() >= deadline)
				{
					kill(m_Pid, SIGKILL);
					waitpid(m_Pid, &iStatus, 0);
					break;
				}
				std::this_thread::sleep_for(Milliseconds(10));
			}
		}
		m_Pid = -1;
		if (m_Reader.joinable())
			m_Reader.join();
	}

private:
	void ReaderMain(int iFd)
	{
		std::string seen;
		char buffer[4096];
		ssize_t iRead;
		while ((iRead = read(iFd, buffer, sizeof(buffer))) > 0)
		{
			std::lock_guard<std::mutex> lock(m_Mutex);
			if (m_bReady)
				continue;
			seen.append(buffer, static_cast<size_t>(iRead));
			if (seen.find(m_ReadyText) != std::string::npos)
			{
				m_bReady = true;
				m_ReadyChanged.notify_all();
			}
		}
		close(iFd);
		std::lock_guard<std::mutex> lock(m_Mutex);
		m_bEnded = true;
		m_ReadyChanged.notify_all();
	}

	pid_t m_Pid = -1;
	int m_iStdin = -1;
	std::string m_ReadyText;
	std::thread m_Reader;
	std::mutex m_Mutex;
	std::condition_variable m_ReadyChanged;
	bool m_bReady = false;
	bool m_bEnded = false;
};

// A throw-away directory, removed with everything in it.
class CTempDirectory
{
public:
	CTempDirectory()
	{
		char szTemplate[] = "/tmp/quorrel-chatload-XXXXXX";
		if (mkdtemp(szTemplate))
			m_Path = szTemplate;
	}
	~CTempDirectory()
	{
		std::error_code error;
		if (!m_Path.empty())
			std::filesystem::remove_all(m_Path, error);
	}
	const std::string& GetPath() const { return m_Path; }

private:
	std::string m_Path;
};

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
	CTempDirectory directory;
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
