/*
 * Checks how the server handles game packets that clients send. Each test builds a fresh world
 * with three clients, a ped, a second ped and a vehicle. It feeds a body through ProcessGamePacket
 * as if a client had sent it, then inspects the captured sends and the ped events that fired.
 * CGamePacketWorld records each event as text, including whether any send had already gone out,
 * and it can prevent chosen events. Recipients groups the sends of one id by client index.
 * RelayCases supplies the body/relay pairs that the relay and truncation tests share, and later
 * tests cover vehicle syncers after seat packets and client-made vehicles sent as id 128.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TorvaneServer.h"
#include "Elements/ElementTestSupport.h"

using namespace Vantor3D;
using namespace ElementTest;

namespace
{

// Ids of the world's elements, in registration order.
constexpr int32_t PED = 1;
constexpr int32_t KILLER = 2;
constexpr int32_t VEHICLE = 3;
// Names no element: a death naming it as killer is relayed with -1 and the handler gets null.
constexpr int32_t UNKNOWN = 999;

// Each name here gets a recording handler in the constructor, so an event not listed could never
// show up in m_Events.
const char* const PED_EVENTS[] = {"OnPedEnteredVehicle", "OnPedExitedVehicle", "OnPedEnteringVehicle",
	"OnPedExitingVehicle", "OnPedDeath", "OnPedSpawn", "OnPedFall", "OnPedHit", "OnPedShoot", "OnPedThrowGrenade"};

// Three clients; client 0 syncs the ped. Every ped event is recorded with its arguments
// and whether a relay had already gone out; events in `m_Prevent` are prevented.
class CGamePacketWorld
{
public:
	CGamePacketWorld()
	{
		// Clients are indices 0 to 2, which Recipients maps peers back to.
		for (int32_t i = 0; i < 3; ++i)
			m_World.AddClient(i);
		// The spawn order fixes the ids 1, 2 and 3 that the EXPECT_EQs below check against PED,
		// KILLER and VEHICLE.
		m_pPed = m_World.Spawn<CServerHuman>(ELEMENT_PED);
		m_pKiller = m_World.Spawn<CServerHuman>(ELEMENT_PED);
		m_pVehicle = m_World.Spawn<CServerVehicle>(ELEMENT_VEHICLE);
		EXPECT_EQ(m_pPed->GetId(), PED);
		EXPECT_EQ(m_pKiller->GetId(), KILLER);
		EXPECT_EQ(m_pVehicle->GetId(), VEHICLE);
		// Client 0 syncs the ped, unforced; sends from client 0 rely on this to be entitled to act
		// for the ped.
		m_pPed->SetSyncer(m_World.Client(0), false);
		m_Names = {{m_pPed, "ped"}, {m_pKiller, "killer"}, {m_pVehicle, "vehicle"}};
		for (const char* pEvent : PED_EVENTS)
		{
			// Copied into a std::string so each lambda captures its own event name by value.
			std::string name = pEvent;
			m_World.AddHandler(pEvent, [this, name](EventHandlers::CEvent* pFired, const CArgumentArray& arguments) {
				std::string text = name + "(";
				for (size_t i = 0; i < arguments.GetArrayCount(); ++i)
					text += (i ? ", " : "") + Describe(arguments.GetAt(i));
				// An empty send list at fire time means the handler ran before the relay, which is
				// what the "before relay" and "after relay" suffixes of the expected strings test.
				text += m_World.m_Server.m_Sends.empty() ? ") before relay" : ") after relay";
				m_Events.push_back(text);
				// Cancelling lets the prevent test see whether stopping an event also stops the
				// relay.
				if (m_Prevent.count(name))
					NetTest::Cancel(pFired);
			});
		}
		// Leaves only the sends caused by the packet a test goes on to send.
		m_World.m_Server.m_Sends.clear();
	}

	// Returns ProcessGamePacket's result, which stays true for a known id even when the body is
	// ignored, as the truncation tests expect.
	bool Send(int32_t index, uint32_t id, const Bytes& body)
	{
		// The stream reads through copy.data(), and copy lives until ProcessGamePacket returns.
		Bytes copy = body;
		Strong<CMemoryStream> pStream = Strong<CMemoryStream>::Adopt(
			new CMemoryStream(copy.data(), copy.size(), CMemoryStream::MODE_READ));
		return CTorvaneServer::ProcessGamePacket(&m_World.m_Manager, m_World.Client(index), id, pStream);
	}

	// The bodies of packet `id` per client; sends to anyone else (the console, everyone)
	// go under -1.
	std::map<int32_t, std::vector<Bytes>> Recipients(uint32_t id) const
	{
		std::map<int32_t, std::vector<Bytes>> recipients;
		for (const auto& send : m_World.m_Server.Find(id))
		{
			// Stays -1 for broadcasts and for peers matching none of the three clients.
			int32_t iIndex = -1;
			for (int32_t i = 0; i < 3; ++i)
				iIndex = !send.m_bEveryone && send.m_pPeer == NetTest::CNetWorld::PeerOf(i) ? i : iIndex;
			// The header is skipped so bodies compare equal to bodies built with Body().
			recipients[iIndex].emplace_back(send.m_Data.begin() + PACKET_HEADER_SIZE, send.m_Data.end());
			// Every relay and answer is expected to be low priority, reliable and on channel 0.
			EXPECT_EQ(send.m_Priority, PACKETPRIORITY_LOW);
			EXPECT_EQ(send.m_Flags, PACKETFLAGS_RELIABLE);
			EXPECT_EQ(send.m_ucChannel, 0);
		}
		return recipients;
	}

	// Renders one event argument for the recorded text: "null", "true"/"false", a known element's
	// name or "object", a vector as "(1 2 3)", otherwise the number in %g form, such as 2.5 or -1.
	std::string Describe(const CArgument* pValue) const
	{
		char text[64];
		if (pValue->IsNull())
			return "null";
		if (pValue->IsBoolean())
			return pValue->ToBoolean() ? "true" : "false";
		if (pValue->IsObject())
		{
			auto it = m_Names.find(pValue->ToObject());
			return it != m_Names.end() ? it->second : "object";
		}
		if (pValue->IsVector3D())
		{
			CVector3D vector;
			pValue->ToVector3D(vector);
			snprintf(text, sizeof(text), "(%g %g %g)", vector.x, vector.y, vector.z);
			return text;
		}
		double dValue = 0;
		pValue->ToNumber(dValue);
		snprintf(text, sizeof(text), "%g", dValue);
		return text;
	}

	CElementWorld m_World;
	CServerHuman* m_pPed = nullptr;
	CServerHuman* m_pKiller = nullptr;
	CServerVehicle* m_pVehicle = nullptr;
	// Element names that Describe prints for object arguments.
	std::map<CBaseObject*, std::string> m_Names;
	std::vector<std::string> m_Events;
	// Event names whose recording handler cancels the event.
	std::set<std::string> m_Prevent;
};

// Each call starts a new builder; chain I32, U8, U16, F32, Str and Raw, then finish with Body() to
// get the bytes.
CExpected Body()
{
	return CExpected(0);
}

// m_Body is what client 0 sends, m_Relay what each other client must receive, and m_Events the
// recorded event strings in order.
struct tRelayCase
{
	const char* m_pName;
	uint32_t m_uId;
	Bytes m_Body;
	Bytes m_Relay;
	std::vector<std::string> m_Events;
};

std::vector<tRelayCase> RelayCases()
{
	// 300 characters is more than one byte can count, which gives the "two-byte length" case its
	// longer text.
	const std::string longText(300, 't');
	// Shot and grenade events fire before the relay, death and hit after. An unknown killer id
	// goes out as -1, and an extra trailing field is dropped from the relay.
	return {
		{"death by an element", 109, Body().I32(PED).I32(KILLER).Body(), Body().I32(PED).I32(KILLER).Body(),
			{"OnPedDeath(ped, killer) after relay"}},
		{"death by an unknown id", 109, Body().I32(PED).I32(UNKNOWN).Body(), Body().I32(PED).I32(-1).Body(),
			{"OnPedDeath(ped, null) after relay"}},
		{"death without a killer", 109, Body().I32(PED).I32(-1).Body(), Body().I32(PED).I32(-1).Body(),
			{"OnPedDeath(ped, null) after relay"}},
		{"shot", 110, Body().I32(PED).U8(1).F32(1).F32(2).F32(3).Body(), Body().I32(PED).U8(1).F32(1).F32(2).F32(3).Body(),
			{"OnPedShoot(ped, true, (1 2 3)) before relay"}},
		{"shot with another flag byte", 110, Body().I32(PED).U8(7).F32(0).F32(0).F32(-1).Body(),
			Body().I32(PED).U8(7).F32(0).F32(0).F32(-1).Body(), {"OnPedShoot(ped, true, (0 0 -1)) before relay"}},
		{"grenade", 111, Body().I32(PED).F32(4).F32(5).F32(6).Body(), Body().I32(PED).F32(4).F32(5).F32(6).Body(),
			{"OnPedThrowGrenade(ped, (4 5 6)) before relay"}},
		{"112", 112, Body().I32(PED).Body(), Body().I32(PED).Body(), {}},
		{"114", 114, Body().I32(PED).Body(), Body().I32(PED).Body(), {}},
		{"117", 117, Body().I32(PED).Body(), Body().I32(PED).Body(), {}},
		{"bytes after the fields are not relayed", 112, Body().I32(PED).I32(77).Body(), Body().I32(PED).Body(), {}},
		{"118", 118, Body().I32(PED).I32(-5).Body(), Body().I32(PED).I32(-5).Body(), {}},
		{"121 in seat 20", 121, Body().I32(PED).I32(VEHICLE).U8(20).I32(-1).I32(9).Body(),
			Body().I32(PED).I32(VEHICLE).U8(20).I32(-1).I32(9).Body(), {}},
		{"122", 122, Body().I32(PED).I32(VEHICLE).U8(1).I32(5).I32(6).Body(),
			Body().I32(PED).I32(VEHICLE).U8(1).I32(5).I32(6).Body(), {}},
		{"123 in the driver's seat", 123, Body().I32(PED).I32(VEHICLE).U8(0).I32(5).I32(6).Body(),
			Body().I32(PED).I32(VEHICLE).U8(0).I32(5).I32(6).Body(), {}},
		{"124", 124, Body().I32(PED).I32(VEHICLE).U8(3).I32(0).I32(0).Body(),
			Body().I32(PED).I32(VEHICLE).U8(3).I32(0).I32(0).Body(), {}},
		{"125", 125, Body().I32(PED).I32(VEHICLE).U8(2).Body(), Body().I32(PED).I32(VEHICLE).U8(2).Body(), {}},
		{"hit", 126, Body().I32(PED).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).F32(7).F32(8).F32(9).I32(7).F32(2.5f).I32(-1).Body(),
			Body().I32(PED).F32(1).F32(2).F32(3).F32(4).F32(5).F32(6).F32(7).F32(8).F32(9).I32(7).F32(2.5f).I32(-1).Body(),
			{"OnPedHit(ped, (1 2 3), (4 5 6), (7 8 9), 7, 2.5, -1) after relay"}},
		{"text", 127, Body().I32(PED).Str("hello").I32(1).I32(2).I32(3).Body(),
			Body().I32(PED).Str("hello").I32(1).I32(2).I32(3).Body(), {}},
		{"text with a two-byte length", 127, Body().I32(PED).Str(longText.c_str()).I32(-1).I32(0).I32(1).Body(),
			Body().I32(PED).Str(longText.c_str()).I32(-1).I32(0).I32(1).Body(), {}},
	};
}

TEST(GamePackets, EachIsRelayedToEveryOtherClientWithItsEvents)
{
	for (const tRelayCase& test : RelayCases())
	{
		SCOPED_TRACE(test.m_pName);
		// A fresh world per case keeps sends, events and syncers from leaking between cases.
		CGamePacketWorld world;
		EXPECT_TRUE(world.Send(0, test.m_uId, test.m_Body));
		// The sender, client 0, gets nothing back; clients 1 and 2 each get the relay once.
		std::map<int32_t, std::vector<Bytes>> expected = {{1, {test.m_Relay}}, {2, {test.m_Relay}}};
		EXPECT_EQ(world.Recipients(test.m_uId), expected);
		// Exactly two sends rules out any answer or broadcast besides the two relays.
		EXPECT_EQ(world.m_World.m_Server.m_Sends.size(), 2u) << "nothing but the relay goes out";
		EXPECT_EQ(world.m_Events, test.m_Events);
	}
}

TEST(GamePackets, TruncatedBodiesAreIgnored)
{
	for (const tRelayCase& test : RelayCases())
	{
		// Lengths stop short of the relay's size, so required fields are always cut; for the
		// trailing-bytes case the 8-byte body is cut to 0 to 3 bytes.
		for (size_t uLength = 0; uLength < test.m_Relay.size(); ++uLength)
		{
			SCOPED_TRACE(std::string(test.m_pName) + " cut to " + std::to_string(uLength));
			CGamePacketWorld world;
			// A truncated body is still a known packet and returns true; it is dropped, not
			// refused as an unknown id.
			EXPECT_TRUE(world.Send(0, test.m_uId, Bytes(test.m_Body.begin(), test.m_Body.begin() + uLength)));
			EXPECT_TRUE(world.m_World.m_Server.m_Sends.empty());
			EXPECT_TRUE(world.m_Events.empty());
		}
	}
}

TEST(GamePackets, PacketsNotEntitledByTheSenderAreIgnored)
{
	struct tCase
	{
		const char* m_pName;
		uint32_t m_uId;
		Bytes m_Body;
		// Who syncs the ped: 0 the sender, 1 another client, -1 nobody.
		int32_t m_iPedSyncer;
	};
	// Each body is well formed, and only entitlement fails: a syncer other than the sender, an
	// unknown or negative ped, seat 21 (seat 20 is relayed), seat 255, a missing vehicle, or a
	// text length past the end. The 36 + 12 zero bytes fill the hit layout of nine floats and
	// three 4-byte fields.
	const tCase cases[] = {
		{"death of a ped another client syncs", 109, Body().I32(PED).I32(KILLER).Body(), 1},
		{"shot of a ped another client syncs", 110, Body().I32(PED).U8(1).F32(0).F32(0).F32(0).Body(), 1},
		{"hit of a ped without syncer", 126, Body().I32(PED).Raw(Bytes(36 + 12, 0)).Body(), -1},
		{"a ped the sender never synced", 112, Body().I32(KILLER).Body(), 0},
		{"an unknown ped", 117, Body().I32(UNKNOWN).Body(), 0},
		{"a negative ped id", 114, Body().I32(-1).Body(), 0},
		{"seat 21", 121, Body().I32(PED).I32(VEHICLE).U8(21).I32(0).I32(0).Body(), 0},
		{"seat 255 taken", 125, Body().I32(PED).I32(VEHICLE).U8(255).Body(), 0},
		{"an unknown vehicle", 124, Body().I32(PED).I32(UNKNOWN).U8(0).I32(0).I32(0).Body(), 0},
		{"no vehicle", 122, Body().I32(PED).I32(-1).U8(0).I32(0).I32(0).Body(), 0},
		{"a text longer than the packet", 127, Body().I32(PED).U8(0xE8).U8(0x07).Raw(Bytes(20, 'x')).Body(), 0},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_pName);
		CGamePacketWorld world;
		// -1 clears the ped's syncer; otherwise the chosen client syncs it, unforced.
		world.m_pPed->SetSyncer(test.m_iPedSyncer < 0 ? nullptr : world.m_World.Client(test.m_iPedSyncer), false);
		// Cleared again so only the sends caused by the packet are checked.
		world.m_World.m_Server.m_Sends.clear();
		EXPECT_TRUE(world.Send(0, test.m_uId, test.m_Body));
		EXPECT_TRUE(world.m_World.m_Server.m_Sends.empty());
		EXPECT_TRUE(world.m_Events.empty());
		// No refused packet may hand the vehicle to anyone.
		EXPECT_EQ(world.m_pVehicle->GetSyncer(), nullptr);
	}
}

TEST(GamePackets, PreventingShotOrGrenadeStopsTheRelayButNotDeathOrHit)
{
	struct tCase
	{
		uint32_t m_uId;
		const char* m_pEvent;
		Bytes m_Body;
		bool m_bRelayed;
	};
	// Shot and grenade fire before the relay, so preventing them can stop it; death and hit fire
	// after it has gone out.
	const tCase cases[] = {
		{110, "OnPedShoot", Body().I32(PED).U8(0).F32(1).F32(1).F32(1).Body(), false},
		{111, "OnPedThrowGrenade", Body().I32(PED).F32(1).F32(1).F32(1).Body(), false},
		{109, "OnPedDeath", Body().I32(PED).I32(-1).Body(), true},
		{126, "OnPedHit", Body().I32(PED).Raw(Bytes(36 + 12, 0)).Body(), true},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_pEvent);
		CGamePacketWorld world;
		world.m_Prevent.insert(test.m_pEvent);
		// The result is not checked; only events and relays matter here.
		world.Send(0, test.m_uId, test.m_Body);
		// The handler still runs exactly once, whether or not the relay follows.
		EXPECT_EQ(world.m_Events.size(), 1u);
		EXPECT_EQ(world.Recipients(test.m_uId).size(), test.m_bRelayed ? 2u : 0u);
	}
}

TEST(GamePackets, SeatPacketsHandTheVehicleToItsDriverAfterTheRelay)
{
	// OTHER_FORCED is client 1 set as syncer with the forced flag.
	enum eSyncer
	{
		NOBODY,
		SENDER,
		OTHER,
		OTHER_FORCED,
	};
	struct tCase
	{
		const char* m_pName;
		uint32_t m_uId;
		uint8_t m_ucSeat;
		eSyncer m_eBefore;
		// The vehicle does not accept clients as syncers.
		bool m_bNotNetworked;
		eSyncer m_eAfter;
		bool m_bForcedAfter;
	};
	const tCase cases[] = {
		{"entered the driver's seat", 121, 0, NOBODY, false, SENDER, true},
		{"entering the driver's seat", 122, 0, OTHER, false, SENDER, true},
		{"entered over a forced syncer", 121, 0, OTHER_FORCED, false, SENDER, true},
		{"entered where the vehicle takes no client", 121, 0, OTHER, true, OTHER, false},
		{"entered a passenger seat", 121, 1, OTHER, false, OTHER, false},
		{"123 has no driver rule", 123, 0, OTHER, false, OTHER, false},
		{"124 has no driver rule", 124, 0, NOBODY, false, NOBODY, false},
		{"took the driver's seat", 125, 0, OTHER, false, SENDER, false},
		{"took the driver's seat of a forced vehicle", 125, 0, OTHER_FORCED, false, OTHER, true},
		{"took a passenger seat", 125, 3, NOBODY, false, NOBODY, false},
	};
	for (const tCase& test : cases)
	{
		SCOPED_TRACE(test.m_pName);
		CGamePacketWorld world;
		CServerVehicle* pVehicle = world.m_pVehicle;
		CNetMachine* pSender = world.m_World.Client(0);
		CNetMachine* pOther = world.m_World.Client(1);
		// Client 1 has the vehicle created for it; it is the client the syncer packet (id 13) goes
		// to below.
		pVehicle->SetCreatedFor(pOther, true);
		if (test.m_eBefore != NOBODY)
			pVehicle->SetSyncer(test.m_eBefore == SENDER ? pSender : pOther, test.m_eBefore == OTHER_FORCED);
		// Clearing the networked flag makes the vehicle take no client as syncer.
		pVehicle->SetFlag(NETOBJECTFLAG_NETWORKED, !test.m_bNotNetworked);
		world.m_World.m_Server.m_Sends.clear();

		Bytes seat = Body().I32(PED).I32(VEHICLE).U8(test.m_ucSeat).Body();
		// Stdout is captured to look for the handover's log line.
		testing::internal::CaptureStdout();
		// The 125 body ends after the seat byte, while the other seat packets carry two more i32
		// fields.
		world.Send(0, test.m_uId, test.m_uId == 125 ? seat : Concat(seat, Body().I32(1).I32(2).Body()));
		const std::string output = testing::internal::GetCapturedStdout();
		// 121 and 122 print the line and leave the syncer forced; 125 moves it unforced and
		// silently, and cannot take over a forced syncer.
		const bool bHandedOver = test.m_uId != 125 && test.m_eAfter == SENDER;
		EXPECT_EQ(output.find("Setting vehicle 3 syncer to 0") != std::string::npos, bHandedOver) << output;

		CNetMachine* pExpected = test.m_eAfter == NOBODY ? nullptr : test.m_eAfter == SENDER ? pSender : pOther;
		EXPECT_EQ(pVehicle->GetSyncer(), pExpected);
		EXPECT_EQ(pVehicle->HasFlag(NETOBJECTFLAG_FORCEDSYNCER), test.m_bForcedAfter);
		const auto& sends = world.m_World.m_Server.m_Sends;
		// The two relays come first, so any syncer packet follows them.
		ASSERT_GE(sends.size(), 2u);
		EXPECT_EQ(sends[0].GetId(), test.m_uId);
		EXPECT_EQ(sends[1].GetId(), test.m_uId);
		// The client that has the vehicle learns of a new syncer after the relay.
		bool bChanged = test.m_eAfter != test.m_eBefore && !(test.m_eBefore == OTHER_FORCED && test.m_eAfter == OTHER);
		ASSERT_EQ(sends.size(), bChanged ? 3u : 2u);
		if (bChanged)
		{
			// Besides the vehicle id, the body carries 0, the sender's index, which matches the
			// "syncer to 0" log line.
			EXPECT_EQ(world.m_World.SentTo(13, 1), std::vector<Bytes>{Body().U16(1).I32(VEHICLE).I32(0).Body()});
		}
	}
}

TEST(GamePackets, SeatPacketsNamingAnElementThatIsNoVehicleAreRelayedButMoveNoSyncer)
{
	for (uint32_t id : {121u, 122u, 125u})
	{
		SCOPED_TRACE(id);
		CGamePacketWorld world;
		// KILLER is a ped, so the seat packet names an element that is no vehicle.
		Bytes seat = Body().I32(PED).I32(KILLER).U8(0).Body();
		world.Send(0, id, id == 125 ? seat : Concat(seat, Body().I32(0).I32(0).Body()));
		EXPECT_EQ(world.Recipients(id).size(), 2u);
		// The ped named as the vehicle gains no syncer.
		EXPECT_EQ(world.m_pKiller->GetSyncer(), nullptr);
	}
}

TEST(GamePackets, OtherIdsAreNotGamePackets)
{
	CGamePacketWorld world;
	// Ids among and around the game packet ids, including the 143 answer id; none may be treated
	// as a game packet.
	for (uint32_t id : {4u, 12u, 108u, 113u, 115u, 116u, 119u, 120u, 129u, 143u})
		EXPECT_FALSE(world.Send(0, id, Body().I32(PED).I32(0).I32(0).I32(0).Body())) << id;
	EXPECT_TRUE(world.m_World.m_Server.m_Sends.empty());
}

// ---- Vehicles made by a client

// A vehicle create body whose base part carries `name` and a data entry referring to
// the element `referenced`.
Bytes ClientVehicleBody(CElementWorld& world, const char* name, int32_t referenced)
{
	// A real vehicle is serialized so its element-specific part can be reused after the base part.
	Strong<CServerVehicle> pTemplate = world.New<CServerVehicle>(ELEMENT_VEHICLE);
	pTemplate->SetModel("truck");
	Bytes plain = WriteBody(pTemplate, true);
	// i32 syncer, i32 parent, i32 dimension, empty name, u16 0 entries: 15 bytes.
	Bytes elementPart(plain.begin() + 15, plain.end());
	// Rebuilds the base part with syncer 1, parent -1, dimension 4, the given name and one data
	// entry "home" that refers to `referenced` as a netobject.
	return Body().I32(1).I32(-1).I32(4).Str(name).U16(1).Str("home").U8(ARGUMENT_NETOBJECT).I32(referenced).Raw(elementPart).Body();
}

// Eight bytes that prefix the 128 body; the 143 answer echoes them.
Bytes Token()
{
	return {8, 7, 6, 5, 4, 3, 2, 1};
}

TEST(GamePackets, AClientVehicleIsAnsweredWithoutAnIdAndReleased)
{
	CGamePacketWorld world;
	world.m_pKiller->SetName("depot");
	world.m_World.m_Server.m_Sends.clear();
	// Taken before sending, so objects or references kept by the discarded vehicles would show.
	const size_t uObjects = world.m_World.m_Manager.GetObjectCount();
	const int32_t iReferences = world.m_pKiller->GetRefCount();

	// Each request asks for the name "depot", which the second ped already holds.
	for (int i = 0; i < 3; ++i)
		EXPECT_TRUE(world.Send(0, 128, Concat(Token(), ClientVehicleBody(world.m_World, "depot", KILLER))));

	// The answer is the token followed by -1, where an id would go.
	const Bytes answer = Body().Raw(Token()).I32(-1).Body();
	std::map<int32_t, std::vector<Bytes>> expected = {{0, {answer, answer, answer}}};
	// Only the sender gets answers, one per request.
	EXPECT_EQ(world.Recipients(143), expected);
	EXPECT_EQ(world.m_World.m_Server.m_Sends.size(), 3u);
	EXPECT_EQ(world.m_World.m_Manager.GetObjectCount(), uObjects);
	// The vehicles and their data let go of the element they referred to, and its name stays its own.
	EXPECT_EQ(world.m_pKiller->GetRefCount(), iReferences);
	EXPECT_EQ(world.m_World.m_Manager.FromName("depot"), world.m_pKiller);
	EXPECT_TRUE(world.m_Events.empty());
}

TEST(GamePackets, AClientVehicleWithABrokenBodyIsNotAnswered)
{
	CGamePacketWorld world;
	const Bytes full = Concat(Token(), ClientVehicleBody(world.m_World, "", KILLER));
	// Every strict prefix is still accepted as packet 128 yet draws no answer.
	for (size_t uLength = 0; uLength < full.size(); ++uLength)
		EXPECT_TRUE(world.Send(0, 128, Bytes(full.begin(), full.begin() + uLength))) << uLength;
	// A data entry whose argument type byte, 200, is not a known type.
	Bytes unknownType = Concat(Token(), Body().I32(-1).I32(-1).I32(0).Str("").U16(1).Str("k").U8(200).Body());
	EXPECT_TRUE(world.Send(0, 128, unknownType));
	EXPECT_TRUE(world.m_World.m_Server.m_Sends.empty());
	// Still the three elements the world was built with; no vehicle is left behind.
	EXPECT_EQ(world.m_World.m_Manager.GetObjectCount(), 3u);
}

} // namespace
