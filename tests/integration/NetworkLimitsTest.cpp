// What the server allows a hostile network: forged connects that never finish, connects
// beyond an address's budget, peers that never ask to join, clients that do not keep
// up with what is sent to them, and query floods. Floods here are small; the large ones
// are in bench/.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>

#include "ClientSessionTest.h"
#include "ForgedConnect.h"

namespace QuorrelTest
{
namespace
{

using namespace QuorrelClient;

// A UDP socket sending from one loopback address, as a forger on the internet would.
class CRawSender
{
public:
	explicit CRawSender(const std::string& source)
	{
		m_iSocket = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in local{};
		local.sin_family = AF_INET;
		inet_pton(AF_INET, source.c_str(), &local.sin_addr);
		m_bBound = m_iSocket >= 0 && bind(m_iSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
	}
	~CRawSender()
	{
		if (m_iSocket >= 0)
			close(m_iSocket);
	}
	CRawSender(const CRawSender&) = delete;
	CRawSender& operator=(const CRawSender&) = delete;

	bool Send(uint16_t port, const Bytes& datagram) const
	{
		sockaddr_in server{};
		server.sin_family = AF_INET;
		server.sin_port = htons(port);
		inet_pton(AF_INET, LOCALHOST, &server.sin_addr);
		return m_bBound
			&& sendto(m_iSocket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof(server))
			== static_cast<ssize_t>(datagram.size());
	}

	// Bytes of every datagram that arrives within `timeout`.
	size_t ReceiveFor(Milliseconds timeout) const
	{
		size_t uBytes = 0;
		const auto deadline = std::chrono::steady_clock::now() + timeout;
		uint8_t buffer[2048];
		for (;;)
		{
			const auto left = std::chrono::duration_cast<Milliseconds>(deadline - std::chrono::steady_clock::now());
			if (left.count() <= 0)
				return uBytes;
			pollfd pfd{m_iSocket, POLLIN, 0};
			if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
				continue;
			const ssize_t iRead = recv(m_iSocket, buffer, sizeof(buffer), 0);
			if (iRead > 0)
				uBytes += static_cast<size_t>(iRead);
		}
	}

private:
	int m_iSocket = -1;
	bool m_bBound = false;
};

std::string Loopback(int host)
{
	return "127.0.0." + std::to_string(host);
}

class CNetworkLimitsTest : public CClientSessionTest
{
protected:
	void Forge(const std::string& source, int count)
	{
		CRawSender sender(source);
		for (int i = 0; i < count; ++i)
			ASSERT_TRUE(sender.Send(m_usPort, ForgedConnect(static_cast<uint32_t>(0x1000 + i)))) << source;
	}
};

INSTANTIATE_TEST_SUITE_P(NetworkModes, CNetworkLimitsTest, NetworkModes(), NetworkModeName);

TEST_P(CNetworkLimitsTest, AdmitsAPlayerOnceForgedConnectsRunOutOfTime)
{
	// Room for 2 players and 6 connects in progress: 8 addresses forging 4 each fill it.
	StartSession("<maxplayers>2</maxplayers><pendingconnects>6</pendingconnects>");
	for (int host = 2; host < 10; ++host)
		Forge(Loopback(host), 4);

	CTestClient early;
	early.SetSourceAddress(Loopback(20));
	EXPECT_FALSE(early.ConnectTransport(LOCALHOST, m_usPort, Milliseconds(300))) << "the peer table is full";

	CTestClient alice;
	alice.SetSourceAddress(Loopback(21));
	EXPECT_TRUE(Admit(alice, "Alice"));
	StopServer();
}

TEST_P(CNetworkLimitsTest, RefusesConnectsBeyondTheBudgetOfAnAddress)
{
	StartSession("<connectsperaddress>3</connectsperaddress><connectwindow>600</connectwindow>"
				 "<maxpeersperaddress>2</maxpeersperaddress>");
	// Three forged connects spend the budget of 127.0.0.2 for the next ten minutes.
	Forge(Loopback(2), 3);
	CTestClient spent;
	spent.SetSourceAddress(Loopback(2));
	EXPECT_FALSE(spent.ConnectTransport(LOCALHOST, m_usPort, Milliseconds(1500)));

	// Two connections from one address, and no third.
	CTestClient first, second, third;
	for (CTestClient* pClient : {&first, &second, &third})
		pClient->SetSourceAddress(Loopback(3));
	EXPECT_TRUE(Admit(first, "First"));
	EXPECT_TRUE(Admit(second, "Second"));
	EXPECT_FALSE(third.ConnectTransport(LOCALHOST, m_usPort, Milliseconds(1500)));
	StopServer();
}

TEST_P(CNetworkLimitsTest, DropsAPeerThatSendsNoConnectRequest)
{
	StartSession("<connectrequesttimeout>300</connectrequesttimeout>");
	CTestClient silent;
	ASSERT_TRUE(silent.ConnectTransport(LOCALHOST, m_usPort));
	EXPECT_EQ(silent.WaitForDisconnect(), DISCONNECT_UNSUPPORTED_CLIENT);
	EXPECT_TRUE(m_Server.WaitForLine("CONNECT: 127.0.0.1 dropped: no connect request within 300 ms"));

	CTestClient alice;
	EXPECT_TRUE(AdmitAndJoin(alice, "Alice"));
	StopServer();
}

TEST_P(CNetworkLimitsTest, DisconnectsAClientThatDoesNotKeepUp)
{
	// Chat is the traffic here, so its rate limit is off.
	StartSession("<sendqueuehardcap>16384</sendqueuehardcap><sendqueuegrace>300</sendqueuegrace><chatlimit>0</chatlimit>");
	// The laggard lives on a thread of its own, so that waiting on the others does not
	// service it; once joined it stops reading.
	std::promise<void> joined;
	std::promise<void> release;
	std::shared_future<void> released = release.get_future().share();
	std::thread laggard([&] {
		CTestClient client;
		client.SetSourceAddress(Loopback(2));
		const bool bJoined = Admit(client, "Laggard") && client.Join();
		joined.set_value();
		if (bJoined)
			released.wait();
	});
	joined.get_future().wait();

	CTestClient alice;
	ASSERT_TRUE(AdmitAndJoin(alice, "Alice"));
	const std::string line(200, 'x');
	for (int i = 0; i < 2000 && m_Server.GetOutput(true).find("(it does not keep up)") == std::string::npos; ++i)
	{
		ASSERT_TRUE(alice.Chat(line));
		CTestClient::ServiceAll(Milliseconds(1));
	}
	EXPECT_TRUE(m_Server.WaitForLine("(it does not keep up)"));
	EXPECT_TRUE(alice.IsConnected());
	EXPECT_TRUE(alice.Chat("still here"));
	EXPECT_TRUE(alice.WaitForChat("Alice: still here").has_value());
	release.set_value();
	laggard.join();
	StopServer();
}

TEST_P(CNetworkLimitsTest, AFloodOfQueriesGetsNoMoreThanItsBudget)
{
	// 500 bytes a second, 2000 at once, for each address.
	StartSession("<querybytesperaddress>500</querybytesperaddress>");
	CRawSender flooder(Loopback(2));
	const Bytes request = EncodeQueryRequest(tQueryRequest());
	const auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < 400; ++i)
		ASSERT_TRUE(flooder.Send(m_usPort, request));
	const size_t uReceived = flooder.ReceiveFor(Milliseconds(500));
	const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_GT(uReceived, 0u);
	EXPECT_LE(static_cast<double>(uReceived), 2000.0 + 500.0 * dSeconds);
	EXPECT_LT(uReceived, 400 * request.size()) << "more out than in";

	// Another address has a budget of its own.
	EXPECT_TRUE(QueryServer(LOCALHOST, m_usPort, tQueryRequest()).m_bAnswered);
	StopServer();
}

} // namespace
} // namespace QuorrelTest
