// quorrel-soak: connects, joins and quits one player again and again against a running
// server and samples the server's resident memory, so that what a session leaves behind
// shows as growth between the first and the last tenth of the run.
// Usage: quorrel-soak HOST PORT SERVER_PID CYCLES
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TestClient.h"

using namespace QuorrelClient;

namespace
{

constexpr size_t SAMPLES = 100;

// VmRSS of the process in KiB, or 0 when it cannot be read.
long ReadRssKiB(long pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(status, line))
	{
		if (line.rfind("VmRSS:", 0) == 0)
			return std::strtol(line.c_str() + 6, nullptr, 10);
	}
	return 0;
}

double Mean(const std::vector<long>& values, size_t from, size_t to)
{
	double dSum = 0;
	for (size_t i = from; i < to; ++i)
		dSum += static_cast<double>(values[i]);
	return to > from ? dSum / static_cast<double>(to - from) : 0;
}

// One session: connect, join, quit; false when any step failed.
bool Cycle(const std::string& host, uint16_t port, unsigned index)
{
	CTestClient client;
	tConnectRequest request;
	request.m_strName = "soak" + std::to_string(index % 1000);
	if (!client.Connect(host, port, request, Milliseconds(10000)).IsAccepted())
		return false;
	bool bJoined = client.Join(Milliseconds(10000));
	client.Quit();
	client.WaitForDisconnect(Milliseconds(2000));
	if (client.IsConnected())
		client.Disconnect();
	return bJoined;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 5)
	{
		fprintf(stderr, "usage: %s HOST PORT SERVER_PID CYCLES\n", argv[0]);
		return 2;
	}
	const std::string host = argv[1];
	const uint16_t port = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 10));
	const long pid = std::strtol(argv[3], nullptr, 10);
	const unsigned cycles = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
	if (!port || pid <= 0 || cycles < SAMPLES)
	{
		fprintf(stderr, "soak: bad arguments (at least %zu cycles)\n", SAMPLES);
		return 2;
	}

	const unsigned every = cycles / SAMPLES;
	std::vector<long> rss;
	unsigned failures = 0;
	const auto start = std::chrono::steady_clock::now();
	for (unsigned i = 0; i < cycles; ++i)
	{
		if (!Cycle(host, port, i))
			++failures;
		if ((i + 1) % every == 0)
		{
			rss.push_back(ReadRssKiB(pid));
			printf("soak: %u cycles, %u failed, server RSS %ld KiB\n", i + 1, failures, rss.back());
			fflush(stdout);
		}
	}
	const double dSeconds =
		std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	const size_t tenth = rss.size() / 10;
	const double dFirst = Mean(rss, 0, tenth);
	const double dLast = Mean(rss, rss.size() - tenth, rss.size());
	printf("soak: %u cycles in %.0f s, %u failed; server RSS %.0f KiB in the first tenth, %.0f KiB in the last, "
		   "growth %.0f KiB (%.2f MiB)\n",
		cycles, dSeconds, failures, dFirst, dLast, dLast - dFirst, (dLast - dFirst) / 1024.0);
	return failures == 0 ? 0 : 1;
}
