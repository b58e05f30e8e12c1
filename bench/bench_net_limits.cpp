// The server on a hostile network, each scenario once against the optimised server:
//  - LaggingClients: 100 clients join and then stop reading while one player chats as fast
//    as it can; the server's resident memory before, at its peak and after they left.
//  - ForgedConnects: 4096 forged connects from 256 addresses, then a new player; 16 from
//    one address, then a player from that address: milliseconds until each is admitted.
//  - ConnectFlood / QueryFlood: a player's chat round trip while one address floods the
//    game port with connects or with queries, against the same round trip in quiet; the
//    query flood also reports reply bytes per request byte (amplification).
//  - PasswordFlood: 20 addresses send 16 wrong passwords each, then a player with the
//    right one: milliseconds until it is admitted.
// Figures are counters; a ratio compares with the quiet baseline of the same run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "QueryProtocol.h"
#include "ForgedConnect.h"
#include "TestClient.h"

namespace
{

using namespace BenchSupport;
using QuorrelClient::CTestClient;
using Clock = std::chrono::steady_clock;

constexpr char HOST[] = "127.0.0.1";

// Fractional milliseconds, so sub-millisecond round trips keep their precision.
double MillisecondsSince(Clock::time_point start)
{
	return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Copies the server binary into the temporary directory and writes `server.xml` with the bind
// address, the port, HTTP off and 127 player slots; `settings` is inserted verbatim inside
// `<config>`. Start is handed the marker text "Resources loaded,".
bool StartServer(CChildProcess& process, const CTempDirectory& directory, uint16_t usPort, const std::string& settings)
{
	namespace fs = std::filesystem;
	std::error_code error;
	const fs::path root = directory.GetPath();
	fs::copy_file(ExecutableDirectory() + "/QuorrelServer", root / "QuorrelServer", error);
	// Only the copy's error is looked at; the two directory creations after it reuse `error`
	// without checking it.
	if (error)
		return false;
	fs::create_directories(root / "resources", error);
	fs::create_directories(root / "htdocs", error);
	std::ofstream config(root / "server.xml");
	config << "<config>\n<bindip>" << HOST << "</bindip>\n<port>" << usPort
		   << "</port>\n<httpserver>false</httpserver>\n<maxplayers>127</maxplayers>\n"
		   << settings << "\n</config>\n";
	config.close();
	// `good()` after `close()` reports any failure while writing or flushing the file.
	return config.good()
		&& process.Start(root.string(), {(root / "QuorrelServer").string(), "-noinput", "-multithreaded"}, "Resources loaded,");
}

// Builds a connect request; the password defaults to empty for servers that have none.
QuorrelClient::tConnectRequest Request(const std::string& name, const std::string& password = "")
{
	QuorrelClient::tConnectRequest request;
	request.m_strName = name;
	request.m_strPassword = password;
	return request;
}

// A UDP socket on one loopback address.
class CRawSocket
{
public:
	// Binds to `source` with port 0, so the kernel picks the port. If binding fails the descriptor
	// is closed and set to -1, after which `SendTo` returns false.
	explicit CRawSocket(const std::string& source)
	{
		m_iSocket = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in local{};
		local.sin_family = AF_INET;
		inet_pton(AF_INET, source.c_str(), &local.sin_addr);
		if (m_iSocket >= 0 && bind(m_iSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
		{
			close(m_iSocket);
			m_iSocket = -1;
		}
		// A 4 MiB receive buffer keeps replies to a flood queued between drains; the kernel may
		// cap the value.
		int iBuffer = 4 * 1024 * 1024;
		if (m_iSocket >= 0)
			setsockopt(m_iSocket, SOL_SOCKET, SO_RCVBUF, &iBuffer, sizeof(iBuffer));
	}
	~CRawSocket()
	{
		if (m_iSocket >= 0)
			close(m_iSocket);
	}
	// True only when `sendto` accepted a nonempty datagram for the game port on `HOST`.
	bool SendTo(uint16_t port, const std::vector<uint8_t>& datagram) const
	{
		sockaddr_in server{};
		server.sin_family = AF_INET;
		server.sin_port = htons(port);
		inet_pton(AF_INET, HOST, &server.sin_addr);
		return m_iSocket >= 0
			&& sendto(m_iSocket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server)) > 0;
	}
	// Bytes waiting on the socket, read without blocking.
	size_t Drain() const
	{
		size_t uBytes = 0;
		uint8_t buffer[2048];
		ssize_t iRead;
		// With `MSG_DONTWAIT` the loop ends as soon as the queue is empty (`recv` returns -1) or
		// on any error.
		while ((iRead = recv(m_iSocket, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
			uBytes += static_cast<size_t>(iRead);
		return uBytes;
	}

private:
	int m_iSocket = -1;
};

// Median milliseconds from a chat line to its echo, over `rounds` lines.
double ChatRoundTrip(CTestClient& client, int rounds)
{
	std::vector<double> times;
	for (int i = 0; i < rounds; ++i)
	{
		// The index plus `rand()` make each line distinct, so the wait cannot match the echo of an
		// earlier round.
		const std::string text = "rt" + std::to_string(i) + "-" + std::to_string(rand());
		const auto start = Clock::now();
		// Any failed send or a wait longer than 5 s gives -1 for the whole measurement;
		// `rtt_ratio` relies on that negative value.
		if (!client.Chat(text) || !client.WaitForChat(text, Milliseconds(5000)))
			return -1.0;
		times.push_back(MillisecondsSince(start));
	}
	std::sort(times.begin(), times.end());
	// For an even count this is the upper middle: 40 rounds give index 20.
	return times[times.size() / 2];
}

// ---- Scenarios

void LaggingClients(benchmark::State& state)
{
	for (auto _ : state)
	{
		CTempDirectory directory("quorrel-lagging");
		const uint16_t usPort = PickFreePort();
		CChildProcess process;
		if (!StartServer(process, directory, usPort, ""))
			return state.SkipWithError("the server did not start");
		// Resident memory before any client connects.
		const long lStart = static_cast<long>(process.GetResidentKB());

		std::promise<bool> joined;
		std::promise<void> leave;
		std::shared_future<void> left = leave.get_future().share();
		// The thread owns the laggards, so they stay connected and are destroyed only when it
		// returns after `leave` is set.
		std::thread laggards([&] {
			std::vector<std::unique_ptr<CTestClient>> clients;
			bool bAll = true;
			for (size_t i = 0; i < 100 && bAll; ++i)
			{
				clients.push_back(std::make_unique<CTestClient>());
				clients.back()->SetSourceAddress("127.0.0." + std::to_string(2 + i / 16));
				bAll = clients.back()->Connect(HOST, usPort, Request("Lag" + std::to_string(i))).IsAccepted()
					&& clients.back()->Join();
			}
			joined.set_value(bAll);
			// From here on nothing reads: every packet for them stays queued on the server.
			left.wait();
		});
		// On failure `leave` must be set and the thread joined before returning, since destroying
		// a joinable `std::thread` terminates the program.
		if (!joined.get_future().get())
		{
			leave.set_value();
			laggards.join();
			return state.SkipWithError("the laggards could not join");
		}
		CTestClient talker;
		// The talker's address .100 is outside the laggards' .2 to .8.
		talker.SetSourceAddress("127.0.0.100");
		if (!talker.Connect(HOST, usPort, Request("Talker")).IsAccepted() || !talker.Join())
			return state.SkipWithError("the talker could not join");
		const long lJoined = static_cast<long>(process.GetResidentKB());
		long lPeak = lJoined;
		const std::string line(200, 'x');
		const auto start = Clock::now();
		// For 30 s the talker sends rounds of 20 lines of 200 characters, and memory is sampled
		// after each round to track the peak.
		while (MillisecondsSince(start) < 30000)
		{
			for (int i = 0; i < 20; ++i)
				talker.Chat(line);
			CTestClient::ServiceAll(Milliseconds(5));
			lPeak = std::max(lPeak, static_cast<long>(process.GetResidentKB()));
		}
		// Setting `leave` lets the laggards' thread return and drop its clients; memory is sampled
		// again after 3 s of servicing.
		leave.set_value();
		laggards.join();
		CTestClient::ServiceAll(Milliseconds(3000));
		const long lAfter = static_cast<long>(process.GetResidentKB());
		state.counters["rss_start_MiB"] = static_cast<double>(lStart) / 1024.0;
		state.counters["rss_joined_MiB"] = static_cast<double>(lJoined) / 1024.0;
		// Growth is measured from the joined figure, not the start, and KB divided by 1024 gives
		// MiB.
		state.counters["rss_peak_growth_MiB"] = static_cast<double>(lPeak - lJoined) / 1024.0;
		state.counters["rss_after_leaving_MiB"] = static_cast<double>(lAfter) / 1024.0;
		process.Stop();
	}
}

void ForgedConnects(benchmark::State& state, const char* pSettings)
{
	for (auto _ : state)
	{
		CTempDirectory directory("quorrel-forged");
		const uint16_t usPort = PickFreePort();
		CChildProcess process;
		if (!StartServer(process, directory, usPort, pSettings))
			return state.SkipWithError("the server did not start");
		// 256 source addresses times 16 datagrams gives the 4096 forged connects. Each address
		// gets its own socket, closed after its 16 sends, and the argument differs per datagram:
		// host 1, i = 3 gives 65539.
		for (int host = 0; host < 256; ++host)
		{
			CRawSocket forger("127.0.1." + std::to_string(host));
			for (uint32_t i = 0; i < 16; ++i)
				forger.SendTo(usPort, ForgedConnect(0x10000u * static_cast<uint32_t>(host) + i));
		}
		// The clock starts after the last forged datagram and stops when the player is accepted;
		// -1 marks a refusal.
		auto start = Clock::now();
		CTestClient player;
		player.SetSourceAddress("127.0.2.1");
		const bool bAdmitted = player.Connect(HOST, usPort, Request("Player")).IsAccepted();
		state.counters["after_4096_forged_new_player_ms"] = bAdmitted ? MillisecondsSince(start) : -1.0;

		{
			CRawSocket forger("127.0.3.1");
			for (uint32_t i = 0; i < 16; ++i)
				forger.SendTo(usPort, ForgedConnect(0x900000u + i));
		}
		start = Clock::now();
		CTestClient same;
		same.SetSourceAddress("127.0.3.1");
		const bool bSame = same.Connect(HOST, usPort, Request("Same")).IsAccepted();
		state.counters["after_16_forged_same_address_ms"] = bSame ? MillisecondsSince(start) : -1.0;
		process.Stop();
	}
}

// A flood from 127.0.0.2 on a thread of its own while a player measures its round trip.
void Flood(benchmark::State& state, bool bQueries)
{
	for (auto _ : state)
	{
		CTempDirectory directory("quorrel-flood");
		const uint16_t usPort = PickFreePort();
		CChildProcess process;
		if (!StartServer(process, directory, usPort, ""))
			return state.SkipWithError("the server did not start");
		// A full server as browsers see it: 32 players with long names and many rules.
		std::vector<std::unique_ptr<CTestClient>> players;
		for (int i = 0; i < 32; ++i)
		{
			players.push_back(std::make_unique<CTestClient>());
			players.back()->SetSourceAddress("127.0.0." + std::to_string(10 + i / 8));
			if (!players.back()->Connect(HOST, usPort, Request("Player_with_a_long_name_" + std::to_string(i))).IsAccepted()
				|| !players.back()->Join())
				return state.SkipWithError("the players could not join");
		}
		CTestClient& measurer = *players.front();
		// The quiet baseline is taken on the same server before the flooder thread exists.
		const double dQuiet = ChatRoundTrip(measurer, 40);

		// State shared with the flooder thread: the main thread sets `stop`, and the main thread
		// reads the counts only after the join.
		std::atomic<bool> stop{false};
		std::atomic<uint64_t> sent{0};
		std::atomic<uint64_t> sentBytes{0};
		std::atomic<uint64_t> receivedBytes{0};
		std::thread flooder([&] {
			CRawSocket socket("127.0.0.2");
			const std::vector<uint8_t> query = QuorrelClient::EncodeQueryRequest(QuorrelClient::tQueryRequest());
			uint32_t uId = 0;
			// Paced at 100k datagrams a second in slices of 1 ms.
			const auto begin = Clock::now();
			while (!stop.load())
			{
				// Datagrams due so far are elapsed ms times 100, that is 100 per ms: after 2.5 ms,
				// 250 are due. `sent` counts every attempt, while `sentBytes` counts only
				// successful sends.
				const uint64_t ullDue = static_cast<uint64_t>(MillisecondsSince(begin) * 100.0);
				while (sent.load() < ullDue)
				{
					// The query is encoded once and reused; each connect gets a fresh argument
					// counting up from 1.
					const std::vector<uint8_t> datagram = bQueries ? query : ForgedConnect(++uId);
					if (socket.SendTo(usPort, datagram))
						sentBytes += datagram.size();
					++sent;
				}
				// Replies are drained in every slice, so `receivedBytes` counts what came back
				// during the flood and the buffer does not fill.
				receivedBytes += socket.Drain();
				std::this_thread::sleep_for(std::chrono::microseconds(500));
			}
			// One last drain after `stop` counts replies that arrived during the final sleep.
			receivedBytes += socket.Drain();
		});
		const auto floodStart = Clock::now();
		std::this_thread::sleep_for(Milliseconds(1000));
		// The flooded round trip is measured only after the flood has run for 1 s.
		const double dFlooded = ChatRoundTrip(measurer, 40);
		stop = true;
		flooder.join();
		// The duration runs from just after the thread starts until the join, and it divides the
		// total sent into a rate.
		const double dSeconds = MillisecondsSince(floodStart) / 1000.0;
		state.counters["rtt_quiet_ms"] = dQuiet;
		state.counters["rtt_flood_ms"] = dFlooded;
		// -1 when the quiet measurement failed; a failed flooded measurement makes the ratio
		// negative instead.
		state.counters["rtt_ratio"] = dQuiet > 0 ? dFlooded / dQuiet : -1.0;
		state.counters["flood_datagrams_per_s"] = static_cast<double>(sent.load()) / dSeconds;
		if (bQueries)
		{
			// `max(1, ...)` keeps the division defined when no datagram was sent.
			state.counters["amplification"] =
				static_cast<double>(receivedBytes.load()) / static_cast<double>(std::max<uint64_t>(1, sentBytes.load()));
			// A socket on a third address, so the flooder's replies cannot mix in; after 200 ms
			// the drain holds the bytes answering one request.
			CRawSocket once("127.0.0.3");
			once.SendTo(usPort, QuorrelClient::EncodeQueryRequest(QuorrelClient::tQueryRequest()));
			std::this_thread::sleep_for(Milliseconds(200));
			state.counters["single_reply_bytes"] = static_cast<double>(once.Drain());
		}
		// Players are disconnected before the server is stopped.
		players.clear();
		process.Stop();
	}
}

void PasswordFlood(benchmark::State& state)
{
	for (auto _ : state)
	{
		CTempDirectory directory("quorrel-password");
		const uint16_t usPort = PickFreePort();
		CChildProcess process;
		if (!StartServer(process, directory, usPort, "<password>open sesame</password>"))
			return state.SkipWithError("the server did not start");
		std::vector<std::unique_ptr<CTestClient>> intruders;
		for (int i = 0; i < 320; ++i)
		{
			intruders.push_back(std::make_unique<CTestClient>());
			intruders.back()->SetSourceAddress("127.0.0." + std::to_string(2 + i / 16));
			if (!intruders.back()->ConnectTransport(HOST, usPort))
				return state.SkipWithError("an intruder could not connect");
		}
		CTestClient player;
		player.SetSourceAddress("127.0.0.100");
		if (!player.ConnectTransport(HOST, usPort))
			return state.SkipWithError("the player could not connect");
		for (size_t i = 0; i < intruders.size(); ++i)
			intruders[i]->SendConnectRequest(Request("Intruder" + std::to_string(i), "guess"));
		// One short servicing pass sends the queued wrong passwords before the clock starts.
		CTestClient::ServiceAll(Milliseconds(1));
		const auto start = Clock::now();
		player.SendConnectRequest(Request("Player", "open sesame"));
		// Waits up to 30 s for the accept packet; a timeout is reported as -1.
		const bool bAdmitted = player.WaitForPacket(QuorrelClient::PACKET_ACCEPT, Milliseconds(30000)) != nullptr;
		state.counters["admitted_after_ms"] = bAdmitted ? MillisecondsSince(start) : -1.0;
		intruders.clear();
		process.Stop();
	}
}

} // namespace

int main(int argc, char** argv)
{
	// With SIGPIPE ignored, a write to a closed pipe or socket returns an error instead of killing
	// the benchmark.
	signal(SIGPIPE, SIG_IGN);
	// Each scenario runs exactly once and reports in milliseconds; its results are the counters it
	// sets.
	benchmark::RegisterBenchmark("NetLimits/LaggingClients", LaggingClients)->Iterations(1)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("NetLimits/ForgedConnects", ForgedConnects, "")->Iterations(1)->Unit(benchmark::kMillisecond);
	// The same with a shorter handshake deadline.
	benchmark::RegisterBenchmark("NetLimits/ForgedConnects/handshaketimeout1000", ForgedConnects,
		"<handshaketimeout>1000</handshaketimeout>")
		->Iterations(1)
		->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("NetLimits/ConnectFlood", Flood, false)->Iterations(1)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("NetLimits/QueryFlood", Flood, true)->Iterations(1)->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark("NetLimits/PasswordFlood", PasswordFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
	// Benchmarks are registered before `Initialize` parses the command-line flags, so flags such
	// as a filter apply to them.
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
