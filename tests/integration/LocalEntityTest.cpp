// Elements that headless clients made themselves, handed over to the real server: the
// requester's answer, who syncs them, who streams them in, when they go, the switch
// that allows it, and bodies that are cut short or random.
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ClientSessionTest.h"

namespace QuorrelTest
{
namespace
{

using namespace QuorrelClient;
using Vantor3D::CVector3D;

// Drives a server session with two headless clients, Alice and Bob, through the hand-over of
// elements that Alice made herself. Start writes a one-resource server whose Lua script prints the
// server's view of an element, switches server.syncLocalEntities and counts vehicles. Each test
// then sends hand-overs from Alice, reads the answers she gets and checks Bob's world. Ask links a
// command to the line the server prints for it, so seeing the line proves every earlier packet
// from that client was handled. The script spawns players at x = index × 10, so Alice stands at 0
// and Bob at 10.
const char META[] = "<meta><script src=\"server.lua\" type=\"server\" language=\"lua\"/></meta>";

// Players spawn 10 units apart along x by slot. "/local <id>" prints what the server
// holds for that element; "/allow on|off" switches the hand-over; "/count" counts vehicles.
const char SCRIPT[] = R"(
addEventHandler("OnPlayerJoined", function(event, client)
	spawnPlayer(client, Vec3(client.index * 10, 0, 0), 0.0, "player")
end)
addCommandHandler("local", function(command, parameters, client)
	local element = getElementFromId(tonumber(parameters))
	if element then
		print(("local %s syncer %s forced %s transient %s"):format(parameters,
			element.syncer and element.syncer.name or "none", tostring(element.netFlags.forcedSyncer),
			tostring(element.netFlags.transient)))
	else
		print("local " .. parameters .. " gone")
	end
end)
addCommandHandler("allow", function(command, parameters)
	server.syncLocalEntities = parameters == "on"
	print("allow " .. tostring(server.syncLocalEntities))
end)
addCommandHandler("count", function(command, parameters)
	print("vehicles " .. parameters .. " " .. #getElementsByType(ELEMENT_VEHICLE))
end)
)";

// Each answer echoes this value back as m_uToken. Tests add 1 to tell two requests apart, and the
// cut-short test counts refusals by matching it together with local reference 5.
constexpr uint64_t TOKEN = 0x1122334455667788;

// Vehicle and ped hand-overs share this create body, and only model, name and position are set.
// The name "taken" is filled in, yet the first test expects Bob to see an empty name for the
// element.
tVehicleCreate Entity(const char* model, const CVector3D& position)
{
	tVehicleCreate entity;
	entity.m_strModel = model;
	entity.m_strName = "taken";
	entity.m_Motion.m_vecPosition = position;
	return entity;
}

class CLocalEntityTest : public CClientSessionTest
{
protected:
	// The resource files must exist before StartSession reads the configuration. The per-test
	// settings are appended after the resources element, which is how tests switch on
	// synclocalentities or the proximity check. Alice joins before Bob.
	void Start(const std::string& settings)
	{
		ASSERT_TRUE(m_Server.WriteFile("resources/local/meta.xml", META));
		ASSERT_TRUE(m_Server.WriteFile("resources/local/server.lua", SCRIPT));
		StartSession("<streaminterval>500</streaminterval><resources><resource src=\"local\"/></resources>" + settings);
		ASSERT_TRUE(Join(m_Alice, "Alice"));
		ASSERT_TRUE(Join(m_Bob, "Bob"));
	}

	// AdmitAndJoin can succeed before the player element arrives. Waiting for GetPlayer means
	// later checks that depend on the spawned player's position have a player to work with.
	testing::AssertionResult Join(CTestClient& client, const std::string& name)
	{
		testing::AssertionResult joined = AdmitAndJoin(client, name);
		if (joined && !client.WaitUntil([&] { return client.GetPlayer() != nullptr; }))
			return testing::AssertionFailure() << name << " got no player";
		return joined;
	}

	// A copy of the n-th answer (148) Alice got: later answers move the list.
	std::optional<tLocalEntityAnswer> WaitForAnswer(size_t n)
	{
		// Answers are indexed in arrival order, so n = 1 waits for the second one. Returns nullopt
		// if fewer than n + 1 arrive before the wait gives up.
		if (!m_Alice.WaitUntil([&] { return m_Alice.GetLocalEntityAnswers().size() > n; }))
			return std::nullopt;
		return m_Alice.GetLocalEntityAnswers()[n];
	}

	// A command typed by `client` whose printed reply is `line`: everything the client
	// sent before it has been handled.
	testing::AssertionResult Ask(CTestClient& client, const std::string& command, const std::string& parameters,
		const std::string& line)
	{
		// If the command cannot be sent, nothing is polled and the failure names the command.
		if (!client.Command(command, parameters))
			return testing::AssertionFailure() << "cannot send /" << command;
		const auto deadline = std::chrono::steady_clock::now() + WAIT_TIMEOUT;
		// Every client is serviced in 10 ms steps until the line appears in the server's output or
		// WAIT_TIMEOUT passes. The whole output is searched, so tests give each command distinct
		// parameters ("off", "after") to keep matching lines unique.
		while (!OutputHasLineWith(line))
		{
			if (std::chrono::steady_clock::now() >= deadline)
				return testing::AssertionFailure() << "no line '" << line << "' in\n" << m_Server.GetOutput(true);
			CTestClient::ServiceAll(Milliseconds(10));
		}
		return testing::AssertionSuccess();
	}

	// True if the client parsed a create record of any type for this id at some point.
	static bool WasCreatedFor(const CTestClient& client, int32_t id)
	{
		for (const auto& [type, created] : AllCreatedElements(client))
		{
			if (created == id)
				return true;
		}
		return false;
	}

	CTestClient m_Alice;
	CTestClient m_Bob;
};

// Every test runs once for each network mode from NetworkModes().
INSTANTIATE_TEST_SUITE_P(NetworkModes, CLocalEntityTest, NetworkModes(), NetworkModeName);

TEST_P(CLocalEntityTest, HandedOverElementsAreSyncedByTheirClientStreamedToOthersAndGoWithTheLast)
{
	Start("<synclocalentities>true</synclocalentities>");
	ASSERT_TRUE(m_Alice.HandOverVehicle(7, TOKEN, Entity("van", CVector3D(5, 0, 0))));
	ASSERT_TRUE(m_Alice.HandOverPed(8, TOKEN + 1, Entity("walker", CVector3D(6, 0, 0))));
	const std::optional<tLocalEntityAnswer> pVehicle = WaitForAnswer(0);
	const std::optional<tLocalEntityAnswer> pPed = WaitForAnswer(1);
	ASSERT_TRUE(pVehicle.has_value());
	ASSERT_TRUE(pPed.has_value());
	// The answer carries a type code and the requester's own reference, so Alice can match each
	// answer to what she sent.
	EXPECT_EQ(pVehicle->m_iType, 38);
	EXPECT_EQ(pVehicle->m_iLocalReference, 7);
	EXPECT_EQ(pVehicle->m_uToken, TOKEN);
	EXPECT_EQ(pPed->m_iType, 14);
	EXPECT_EQ(pPed->m_iLocalReference, 8);
	EXPECT_EQ(pPed->m_uToken, TOKEN + 1);
	// An id of 0 or more means the server accepted the element; the other tests read -1 as a
	// refusal.
	const int32_t iVehicle = pVehicle->m_iId;
	const int32_t iPed = pPed->m_iId;
	ASSERT_GE(iVehicle, 0);
	ASSERT_GE(iPed, 0);

	for (int32_t id : {iVehicle, iPed})
	{
		const std::string text = std::to_string(id);
		// Asking from Alice also proves her hand-overs were handled. The expected line says she is
		// the syncer, not forced, and that the element is transient.
		EXPECT_TRUE(Ask(m_Alice, "local", text, "local " + text + " syncer Alice forced false transient true"));
		ASSERT_TRUE(m_Bob.WaitUntil([&] { return m_Bob.GetWorld().Has(id); })) << "Bob never got " << id;
		// Bob sees Alice's slot as the syncer, so her sync data, not the server's, drives the
		// element for him.
		EXPECT_EQ(m_Bob.GetWorld().Find(id)->m_iSyncer, m_Alice.GetSlot());
		EXPECT_EQ(m_Bob.GetWorld().Find(id)->m_strName, "");
	}
	// The round that gave them to Bob passed Alice first; a chat line sent after it reaches
	// her behind any create record of that round.
	ASSERT_TRUE(m_Bob.Chat("after the round"));
	ASSERT_TRUE(m_Alice.WaitForChat("Bob: after the round"));
	// Alice made these elements, so the server must never send her a create record for them.
	EXPECT_FALSE(WasCreatedFor(m_Alice, iVehicle));
	EXPECT_FALSE(WasCreatedFor(m_Alice, iPed));
	EXPECT_EQ(m_Alice.GetParseFailures().size(), 0u);
	EXPECT_EQ(m_Bob.GetParseFailures().size(), 0u);

	// Alice leaves and Bob walks away: no client has them any more.
	m_Alice.Disconnect(DISCONNECT_QUIT);
	// With Alice gone, moving Bob 5000 units away leaves no client holding either element. Bob's
	// world drops them, and the script then reports both as gone.
	ASSERT_TRUE(m_Bob.MovePlayer(CVector3D(5000, 0, 0)));
	ASSERT_TRUE(m_Bob.WaitUntil([&] { return !m_Bob.GetWorld().Has(iVehicle) && !m_Bob.GetWorld().Has(iPed); }));
	// Bob asks because Alice has disconnected.
	EXPECT_TRUE(Ask(m_Bob, "local", std::to_string(iVehicle), "local " + std::to_string(iVehicle) + " gone"));
	EXPECT_TRUE(Ask(m_Bob, "local", std::to_string(iPed), "local " + std::to_string(iPed) + " gone"));
	StopServer();
}

TEST_P(CLocalEntityTest, NothingIsCreatedOrAnsweredUntilAScriptAllowsIt)
{
	// No synclocalentities setting, so hand-over is off by default.
	Start("");
	ASSERT_TRUE(m_Alice.HandOverPed(1, TOKEN, Entity("walker", CVector3D(3, 0, 0))));
	ASSERT_TRUE(m_Alice.HandOverVehicle(2, TOKEN, Entity("van", CVector3D(3, 0, 0))));
	// The reply to "/count off" arrives after both hand-overs were handled. "vehicles off 0" shows
	// nothing was created, and the next check shows Alice got no answer either.
	EXPECT_TRUE(Ask(m_Alice, "count", "off", "vehicles off 0"));
	EXPECT_EQ(m_Alice.CountPackets(PACKET_LOCAL_ENTITY_ANSWER), 0u);
	// Bob's world still holds exactly two elements, so neither refused hand-over reached him.
	EXPECT_EQ(m_Bob.GetWorld().GetElements().size(), 2u);

	// The script turns the switch on at runtime, with no restart.
	EXPECT_TRUE(Ask(m_Alice, "allow", "on", "allow true"));
	// The refused hand-overs got no answer, so this accepted one becomes answer 0.
	ASSERT_TRUE(m_Alice.HandOverVehicle(3, TOKEN, Entity("van", CVector3D(3, 0, 0))));
	const std::optional<tLocalEntityAnswer> pAnswer = WaitForAnswer(0);
	ASSERT_TRUE(pAnswer.has_value());
	EXPECT_EQ(pAnswer->m_iLocalReference, 3);
	EXPECT_GE(pAnswer->m_iId, 0);
	StopServer();
}

TEST_P(CLocalEntityTest, CutShortAndRandomBodiesRegisterNothing)
{
	Start("<synclocalentities>true</synclocalentities>");
	const tVehicleCreate vehicle = Entity("van", CVector3D(4, 0, 0));
	// A complete vehicle hand-over with local reference 5: the create body followed by a sync body
	// whose tail is VEHICLE_SYNC_TAIL_SIZE zero bytes.
	const Bytes whole = EncodeLocalEntity(5, TOKEN, EncodeVehicleCreateBody(vehicle),
		EncodeEntitySyncBody(vehicle.m_Motion, Bytes(VEHICLE_SYNC_TAIL_SIZE, 0)));
	size_t uRefusals = 0;
	// Sends prefixes of length 0, 7, 14 and so on, each strictly shorter than the whole packet.
	for (size_t uLength = 0; uLength < whole.size(); uLength += 7)
	{
		ASSERT_TRUE(m_Alice.SendPacket(PACKET_LOCAL_VEHICLE, std::span(whole.data(), uLength)));
		// Only prefixes of at least 12 bytes are expected to draw a refusal answer. Lengths 0 and
		// 7 add nothing, while 14, 21 and later each add one.
		uRefusals += uLength >= 12 ? 1 : 0;
	}
	// A fixed seed gives the same 200 bodies on every run.
	std::mt19937 random(17);
	for (int i = 0; i < 200; ++i)
	{
		// Lengths run from 0 to 399. Odd i sends a ped packet and even i a vehicle packet.
		Bytes body(random() % 400);
		for (uint8_t& byte : body)
			byte = static_cast<uint8_t>(random());
		ASSERT_TRUE(m_Alice.SendPacket(i % 2 ? PACKET_LOCAL_PED : PACKET_LOCAL_VEHICLE, body));
	}
	// The reply to "/count after" comes after every garbage packet was handled, and no vehicle
	// exists.
	EXPECT_TRUE(Ask(m_Alice, "count", "after", "vehicles after 0"));
	size_t uCutShortAnswers = 0;
	// Every answer must be a refusal (id -1). Those with TOKEN and reference 5 come from the
	// prefixes, and their count must equal uRefusals.
	for (const tLocalEntityAnswer& answer : m_Alice.GetLocalEntityAnswers())
	{
		EXPECT_EQ(answer.m_iId, -1);
		uCutShortAnswers += answer.m_uToken == TOKEN && answer.m_iLocalReference == 5 ? 1 : 0;
	}
	EXPECT_EQ(uCutShortAnswers, uRefusals);

	// The server still hands over a whole body, and Bob streams it in.
	ASSERT_TRUE(m_Alice.SendPacket(PACKET_LOCAL_VEHICLE, whole));
	// Waits until the newest answer is an acceptance, which skips the earlier refusals.
	ASSERT_TRUE(m_Alice.WaitUntil([&] {
		return !m_Alice.GetLocalEntityAnswers().empty() && m_Alice.GetLocalEntityAnswers().back().m_iId >= 0;
	}));
	const int32_t id = m_Alice.GetLocalEntityAnswers().back().m_iId;
	ASSERT_TRUE(m_Bob.WaitUntil([&] { return m_Bob.GetWorld().Has(id); }));
	EXPECT_EQ(m_Bob.GetParseFailures().size(), 0u);
	StopServer();
}

TEST_P(CLocalEntityTest, TheProximityCheckRefusesVehiclesNextToAnotherEntity)
{
	// The proximity check is switched on along with hand-over.
	Start("<synclocalentities>true</synclocalentities><localvehicleproximitycheck>true</localvehicleproximitycheck>");
	// Alice's player stands at 0 and Bob's at 10.
	ASSERT_TRUE(m_Alice.HandOverVehicle(1, TOKEN, Entity("van", CVector3D(3, 0, 0))));
	// (3,0,0) is 3 units from Alice, so the first vehicle is refused. (0,50,0) is 50 from Alice
	// and about 51 from Bob (the square root of 100 + 2500), so the second is accepted.
	ASSERT_TRUE(m_Alice.HandOverVehicle(2, TOKEN, Entity("van", CVector3D(0, 50, 0))));
	const std::optional<tLocalEntityAnswer> pNear = WaitForAnswer(0);
	const std::optional<tLocalEntityAnswer> pFar = WaitForAnswer(1);
	ASSERT_TRUE(pNear.has_value());
	ASSERT_TRUE(pFar.has_value());
	EXPECT_EQ(pNear->m_iId, -1);
	EXPECT_GE(pFar->m_iId, 0);
	StopServer();
}

} // namespace
} // namespace QuorrelTest
