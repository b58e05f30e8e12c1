// Players in the real server: a resource spawns every joining client, and headless
// clients watch each other's players stream in and out by distance and dimension,
// receive each other's sync by the configured method, and see game packets relayed
// only from the client that syncs the ped.
#include <string>
#include <vector>

#include "ClientSessionTest.h"

namespace QuorrelTest
{
namespace
{

using namespace QuorrelClient;
using Vantor3D::CVector3D;

const char SPAWNER_META[] = "<meta><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>";

// Each client is spawned 10 units further along x by slot; "/dimension N" moves its
// player; ped deaths are printed, and shots at negative x are prevented.
const char SPAWNER_SCRIPT[] = R"(
addEventHandler("OnPlayerJoined", function(event, client)
	spawnPlayer(client, Vec3(client.index * 10, 0, 0), 0.0, "player")
end)
addCommandHandler("dimension", function(command, parameters, client)
	client.player.dimension = tonumber(parameters)
	print("dimension " .. client.name .. " " .. parameters)
end)
addEventHandler("OnPedDeath", function(event, ped, killer)
	print("death " .. ped.id .. " by " .. (killer and tostring(killer.id) or "nobody"))
end)
addEventHandler("OnPedShoot", function(event, ped, flag, target)
	if target.x < 0 then
		event:preventDefault()
	end
end)
)";

// Every streaming round at the smallest interval, and the default distances 100 and 200.
const char STREAMING_SETTINGS[] = "<streaminterval>500</streaminterval>\n"
								  "<resources><resource src=\"spawner\"/></resources>\n";

constexpr Milliseconds STREAM_ROUND{500};

class CElementSessionTest : public CClientSessionTest
{
protected:
	void StartWithSpawner(const std::string& settings = "")
	{
		ASSERT_TRUE(m_Server.WriteFile("resources/spawner/meta.xml", SPAWNER_META));
		ASSERT_TRUE(m_Server.WriteFile("resources/spawner/server.lua", SPAWNER_SCRIPT));
		StartSession(STREAMING_SETTINGS + settings);
	}

	// Admitted, joined and holding its own player element.
	testing::AssertionResult JoinAsPlayer(CTestClient& client, const std::string& name)
	{
		testing::AssertionResult joined = AdmitAndJoin(client, name);
		if (!joined)
			return joined;
		if (!client.WaitUntil([&] { return client.GetPlayer() != nullptr; }))
			return testing::AssertionFailure() << name << " got no player element\n" << m_Server.GetOutput(true);
		return testing::AssertionSuccess();
	}

	static int32_t PlayerId(const CTestClient& client) { return client.GetPlayer() ? client.GetPlayer()->m_iId : -1; }

	// Waits until `client` has (or has lost) the element.
	static testing::AssertionResult WaitForElement(CTestClient& client, int32_t id, bool present)
	{
		if (client.WaitUntil([&] { return client.GetWorld().Has(id) == present; }))
			return testing::AssertionSuccess();
		return testing::AssertionFailure() << client.GetName() << (present ? " never got" : " kept") << " element " << id;
	}

	// Two players near each other, each holding the other's player.
	void JoinAliceAndBob()
	{
		ASSERT_TRUE(JoinAsPlayer(m_Alice, "Alice"));
		ASSERT_TRUE(JoinAsPlayer(m_Bob, "Bob"));
		ASSERT_TRUE(WaitForElement(m_Alice, PlayerId(m_Bob), true));
		ASSERT_TRUE(WaitForElement(m_Bob, PlayerId(m_Alice), true));
	}

	// The last chat line of `from` reached `to`: the server handled everything `from`
	// sent before it on channel 0.
	static testing::AssertionResult Fence(CTestClient& from, CTestClient& to, const std::string& text)
	{
		if (!from.Chat(text))
			return testing::AssertionFailure() << "cannot chat";
		if (!to.WaitForChat(from.GetName() + ": " + text))
			return testing::AssertionFailure() << to.GetName() << " never heard " << text;
		return testing::AssertionSuccess();
	}

	CTestClient m_Alice;
	CTestClient m_Bob;
};

INSTANTIATE_TEST_SUITE_P(NetworkModes, CElementSessionTest, NetworkModes(), NetworkModeName);

TEST_P(CElementSessionTest, PlayersStreamInWithinTheStreamInDistanceAndOutBeyondTheStreamOutDistance)
{
	StartWithSpawner();
	JoinAliceAndBob();
	const int32_t iAlice = PlayerId(m_Alice);
	const int32_t iBob = PlayerId(m_Bob);

	// Each client syncs its own player and knows who syncs the other.
	EXPECT_TRUE(m_Alice.IsSyncerOf(iAlice));
	EXPECT_FALSE(m_Alice.IsSyncerOf(iBob));
	EXPECT_EQ(m_Alice.GetWorld().Find(iBob)->m_iSyncer, m_Bob.GetSlot());
	EXPECT_EQ(m_Alice.GetWorld().Find(iBob)->m_Motion.m_vecPosition, CVector3D(10, 0, 0));
	EXPECT_TRUE(m_Alice.GetWorld().Find(iBob)->IsType(ELEMENT_PLAYER));

	// Between the two distances an element that is there stays there; the wait spans
	// three streaming rounds, as absence cannot be observed.
	ASSERT_TRUE(m_Bob.MovePlayer(CVector3D(150, 0, 0)));
	ASSERT_TRUE(m_Alice.WaitUntil([&] {
		const tWorldElement* pBob = m_Alice.GetWorld().Find(iBob);
		return pBob && pBob->m_Motion.m_vecPosition == CVector3D(150, 0, 0);
	}));
	CTestClient::ServiceAll(STREAM_ROUND * 3);
	EXPECT_TRUE(m_Alice.GetWorld().Has(iBob));

	ASSERT_TRUE(m_Bob.MovePlayer(CVector3D(250, 0, 0)));
	EXPECT_TRUE(WaitForElement(m_Alice, iBob, false));
	EXPECT_TRUE(WaitForElement(m_Bob, iAlice, false));
	// A client always keeps its own player.
	EXPECT_TRUE(m_Bob.GetWorld().Has(iBob));

	ASSERT_TRUE(m_Bob.MovePlayer(CVector3D(50, 0, 0)));
	EXPECT_TRUE(WaitForElement(m_Alice, iBob, true));
	EXPECT_TRUE(WaitForElement(m_Bob, iAlice, true));
	EXPECT_EQ(m_Alice.GetWorld().Find(iBob)->m_Motion.m_vecPosition, CVector3D(50, 0, 0));
	EXPECT_EQ(m_Alice.GetWorld().GetDeleteCount(), 1u);
	EXPECT_TRUE(m_Alice.GetParseFailures().empty());
	EXPECT_TRUE(m_Bob.GetParseFailures().empty());
	StopServer();
}

TEST_P(CElementSessionTest, AWalkingPlayerStreamsOutWhenItWalksAway)
{
	StartWithSpawner();
	JoinAliceAndBob();
	const int32_t iBob = PlayerId(m_Bob);
	// 400 units a second: past the stream-out distance within a second.
	m_Bob.Walk(CPath({CVector3D(10, 0, 0), CVector3D(1000, 0, 0)}, 400.0f), Milliseconds(50));
	EXPECT_TRUE(WaitForElement(m_Alice, iBob, false));
	EXPECT_GT(m_Bob.GetWalkSyncCount(), 0u);
	StopServer();
}

TEST_P(CElementSessionTest, PlayersInOtherDimensionsStreamOut)
{
	StartWithSpawner();
	JoinAliceAndBob();
	const int32_t iAlice = PlayerId(m_Alice);
	const int32_t iBob = PlayerId(m_Bob);

	ASSERT_TRUE(m_Bob.Command("dimension", "1"));
	ASSERT_TRUE(m_Bob.WaitUntil([&] { return m_Bob.GetPlayer()->m_iDimension == 1; }));
	EXPECT_TRUE(WaitForElement(m_Alice, iBob, false));
	EXPECT_TRUE(WaitForElement(m_Bob, iAlice, false));
	EXPECT_TRUE(m_Bob.GetWorld().Has(iBob));

	ASSERT_TRUE(m_Alice.Command("dimension", "1"));
	EXPECT_TRUE(WaitForElement(m_Alice, iBob, true));
	EXPECT_TRUE(WaitForElement(m_Bob, iAlice, true));
	EXPECT_EQ(m_Alice.GetWorld().Find(iBob)->m_iDimension, 1);
	StopServer();
}

TEST_P(CElementSessionTest, GamePacketsAreRelayedOnlyFromThePedsSyncer)
{
	StartWithSpawner();
	JoinAliceAndBob();
	const int32_t iAlice = PlayerId(m_Alice);
	const int32_t iBob = PlayerId(m_Bob);

	// Bob does not sync Alice's player: his reports go nowhere.
	ASSERT_TRUE(m_Bob.ReportDeath(iAlice, iBob));
	ASSERT_TRUE(m_Bob.ReportShot(iAlice, true, CVector3D(1, 2, 3)));
	ASSERT_TRUE(Fence(m_Bob, m_Alice, "after my reports"));
	EXPECT_EQ(m_Alice.CountPackets(PACKET_PED_DEATH), 0u);
	EXPECT_EQ(m_Alice.CountPackets(PACKET_PED_SHOOT), 0u);

	ASSERT_TRUE(m_Alice.ReportDeath(iAlice, iBob));
	const tReceivedPacket* pDeath = m_Bob.WaitForPacket(PACKET_PED_DEATH);
	ASSERT_NE(pDeath, nullptr);
	EXPECT_EQ(pDeath->m_Body, EncodePedDeath(iAlice, iBob));
	EXPECT_TRUE(WaitForExactLineCount("death " + std::to_string(iAlice) + " by " + std::to_string(iBob), 1));

	// A script prevents shots at negative x; the others are relayed.
	ASSERT_TRUE(m_Alice.ReportShot(iAlice, true, CVector3D(-1, 0, 0)));
	ASSERT_TRUE(m_Alice.ReportShot(iAlice, false, CVector3D(4, 5, 6)));
	const tReceivedPacket* pShot = m_Bob.WaitForPacket(PACKET_PED_SHOOT);
	ASSERT_NE(pShot, nullptr);
	EXPECT_EQ(pShot->m_Body, EncodePedShoot(iAlice, 0, CVector3D(4, 5, 6)));
	ASSERT_TRUE(Fence(m_Alice, m_Bob, "after my shots"));
	EXPECT_EQ(m_Bob.CountPackets(PACKET_PED_SHOOT), 1u);
	// Nothing comes back to the sender.
	EXPECT_EQ(m_Alice.CountPackets(PACKET_PED_DEATH), 0u);
	EXPECT_EQ(m_Alice.CountPackets(PACKET_PED_SHOOT), 0u);

	// A vehicle made by a client is answered, without an id, and shown to nobody else.
	tVehicleCreate vehicle;
	vehicle.m_strModel = "van";
	ASSERT_TRUE(m_Alice.RequestVehicle(0x0102030405060708, vehicle));
	ASSERT_TRUE(m_Alice.WaitUntil([&] { return !m_Alice.GetVehicleAnswers().empty(); }));
	EXPECT_EQ(m_Alice.GetVehicleAnswers()[0].m_uToken, 0x0102030405060708u);
	EXPECT_EQ(m_Alice.GetVehicleAnswers()[0].m_iId, -1);
	ASSERT_TRUE(Fence(m_Alice, m_Bob, "after my vehicle"));
	EXPECT_EQ(m_Bob.CountPackets(PACKET_CLIENT_VEHICLE_ANSWER), 0u);
	EXPECT_EQ(m_Bob.GetWorld().GetElements().size(), 2u);
	StopServer();
}

// ---- Sync methods

class CSyncMethodTest : public CElementSessionTest
{
protected:
	void StartWithSyncMethod(const char* method)
	{
		StartWithSpawner(std::string("<syncmethod>") + method + "</syncmethod>\n");
	}

	// Alice's view of Bob's player is at `position`.
	bool AliceSeesBobAt(const CVector3D& position)
	{
		const tWorldElement* pBob = m_Alice.GetWorld().Find(PlayerId(m_Bob));
		return pBob && pBob->m_Motion.m_vecPosition == position;
	}
};

INSTANTIATE_TEST_SUITE_P(NetworkModes, CSyncMethodTest, NetworkModes(), NetworkModeName);

TEST_P(CSyncMethodTest, IntervalSyncReachesTheOthersOnChannelOne)
{
	StartWithSyncMethod("interval");
	JoinAliceAndBob();
	const CVector3D moved(20, 5, 0);
	ASSERT_TRUE(m_Bob.MovePlayer(moved));
	ASSERT_TRUE(m_Alice.WaitUntil([&] { return AliceSeesBobAt(moved); }));
	const tReceivedPacket* pSync = m_Alice.FindPacket(PACKET_SYNC);
	ASSERT_NE(pSync, nullptr);
	EXPECT_EQ(pSync->m_ucChannel, 1);
	// Without sending anything herself, Alice keeps receiving Bob's state.
	const size_t uReceived = m_Alice.CountPackets(PACKET_SYNC);
	EXPECT_TRUE(m_Alice.WaitUntil([&] { return m_Alice.CountPackets(PACKET_SYNC) > uReceived; }));
	StopServer();
}

TEST_P(CSyncMethodTest, ReplaySyncAnswersEachSyncPacketOfTheSender)
{
	StartWithSyncMethod("replay");
	JoinAliceAndBob();
	const CVector3D moved(20, 5, 0);
	ASSERT_TRUE(m_Bob.MovePlayer(moved));
	// The answer to Bob's sync tells him where Alice is, and shows the server had it.
	ASSERT_NE(m_Bob.WaitForPacket(PACKET_SYNC), nullptr);
	EXPECT_EQ(m_Alice.CountPackets(PACKET_SYNC), 0u);

	ASSERT_TRUE(m_Alice.SendPlayerSync());
	ASSERT_TRUE(m_Alice.WaitUntil([&] { return AliceSeesBobAt(moved); }));
	// One sync sent, one answered: nothing comes by interval.
	CTestClient::ServiceAll(Milliseconds(300));
	EXPECT_EQ(m_Alice.CountPackets(PACKET_SYNC), 1u);
	EXPECT_EQ(m_Bob.CountPackets(PACKET_SYNC), 1u);
	StopServer();
}

TEST_P(CSyncMethodTest, NoSyncIsSentWithSyncMethodNone)
{
	StartWithSyncMethod("none");
	JoinAliceAndBob();
	ASSERT_TRUE(m_Bob.SendPlayerSync(Vantor3D::PACKETFLAGS_RELIABLE, 0));
	ASSERT_TRUE(m_Alice.SendPlayerSync(Vantor3D::PACKETFLAGS_RELIABLE, 0));
	ASSERT_TRUE(Fence(m_Bob, m_Alice, "synced"));
	ASSERT_TRUE(Fence(m_Alice, m_Bob, "synced too"));
	// Ten sync intervals.
	CTestClient::ServiceAll(Milliseconds(300));
	EXPECT_EQ(m_Alice.CountPackets(PACKET_SYNC), 0u);
	EXPECT_EQ(m_Bob.CountPackets(PACKET_SYNC), 0u);
	StopServer();
}

} // namespace
} // namespace QuorrelTest
