// Hostile clients: random bodies for every packet id a joined client can send, many of
// them naming real elements, must never crash or corrupt the server (the sanitizers
// watch every read), and the server must go on serving afterwards.
#include "ElementScripting/ElementScriptFixture.h"

#include <cstring>
#include <random>

namespace ElementScriptTest
{
namespace
{

class PacketRobustness : public CElementScriptFixture
{
};

TEST_F(PacketRobustness, RandomBodiesForEveryPacketIdLeaveAWorkingServer)
{
	AddClient(0, "Ada");
	AddClient(1, "Bo");
	ASSERT_TRUE(Run("spawnPlayer(getClient(0), Vec3(), 0, 'a') spawnPlayer(getClient(1), Vec3(1, 0, 0), 0, 'b')"
					" car = torvane.createVehicle('car', Vec3(2, 0, 0)) car.syncer = getClient(0)"
					" addNetworkHandler('x', function() end) server.syncLocalEntities = true"));
	Manager()->StreamAll();

	std::mt19937 random(20261212);
	std::uniform_int_distribution<int> byte(0, 255);
	std::uniform_int_distribution<int> length(0, 96);
	std::uniform_int_distribution<int32_t> elementId(-1, 4);
	for (uint32_t id = 0; id <= 160; ++id)
	{
		// 1 would start a new admission and 16 ends the session; both have their own tests.
		if (id == 1 || id == 16)
			continue;
		for (int i = 0; i < 150; ++i)
		{
			Bytes body(static_cast<size_t>(length(random)));
			for (uint8_t& b : body)
				b = static_cast<uint8_t>(byte(random));
			// Half of the bodies start with a real element id or a small count, which gets
			// them past the first checks and into the handlers' deeper paths.
			if (i % 2 == 0 && body.size() >= 8)
			{
				const int32_t iId = elementId(random);
				memcpy(body.data(), &iId, sizeof(iId));
				const int32_t iSecond = elementId(random);
				memcpy(body.data() + 4, &iSecond, sizeof(iSecond));
			}
			Receive(i % 2, id, body);
		}
		Manager()->StreamAll();
	}

	// Still serving: scripts run, both clients are there, and chat reaches everyone.
	ASSERT_NE(Eval("#getClients()"), nullptr);
	int32_t iClients = 0;
	Eval("#getClients()")->ToNumber(iClients);
	EXPECT_EQ(iClients, 2);
	// The storm did reach the handlers: some packets were relayed or answered.
	EXPECT_GT(Transport().m_Sends.size(), 100u);
	Transport().m_Sends.clear();
	Receive(1, 6, CExpected(0).I32(5).Raw(Bytes{'h', 'e', 'l', 'l', 'o'}).Body());
	EXPECT_FALSE(SentToEveryone(6).empty());
}

} // namespace
} // namespace ElementScriptTest
