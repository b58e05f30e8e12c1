/*
 * Checks the headless client's wire protocol from three sides: each encoder's output is compared
 * byte for byte with a CBytes chain built by hand, each parser is fed hand-built bodies and must
 * fill its output struct or return false, and the query protocol's datagrams are checked the same
 * way. Parsers take a span and an output object, so one table-driven test can cut every valid body
 * short or lengthen it and expect a refusal. The last tests run CStandInServer, an ENet host on
 * its own thread bound to a loopback port, and drive a CTestClient against it through admission,
 * chat, quit, refusal and a port that never answers.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ClientBytes.h"
#include "ClientProtocol.h"
#include "Engine/VantorArguments.h"
#include "Engine/VantorContext.h"
#include "QueryProtocol.h"
#include "ServerMessages.h"
#include "TestClient.h"

using namespace ClientTest;
using namespace QuorrelClient;
using namespace Vantor3D;

namespace
{

// ---- Encoding ----

TEST(ClientProtocolTest, ConnectRequestHasTheHandshakeLayout)
{
	// Every field gets a value other than its default so that a field dropped or moved shows up in
	// the expected bytes.
	tConnectRequest request;
	request.m_uProtocolVersion = 4;
	request.m_Version[0] = 1;
	request.m_Version[1] = 2;
	request.m_Version[2] = 3;
	// Four distinct bytes show the order: U32 writes 0x01020304 as 04 03 02 01.
	request.m_Version[3] = 0x01020304;
	// 200 bytes makes the password's length take two bytes, 0xC8 0x01: the low seven bits of 200
	// (0x48) with the high bit set, then 200 >> 7 = 1.
	request.m_strPassword = std::string(200, 'p');
	request.m_strName = "Bob";
	request.m_ucGameId = 11;

	// Protocol and the four version words as u32, the password behind its variable-length count,
	// the name behind a u16 length, then the game id byte.
	Bytes expected = CBytes().U32(4).U32(1).U32(2).U32(3).U32(0x01020304).U8(0xC8).U8(0x01).Text(std::string(200, 'p'))
						 .U16(3).Text("Bob").U8(11);
	EXPECT_EQ(EncodeConnectRequest(request), expected);

	// Defaults: protocol 5, version 1.0.0.0, empty password as the single byte 0, game 10.
	Bytes defaults = CBytes().U32(5).U32(1).U32(0).U32(0).U32(0).U8(0).U16(0).U8(10);
	EXPECT_EQ(EncodeConnectRequest(tConnectRequest{}), defaults);
}

TEST(ClientProtocolTest, ClientBodiesHaveTheirLayouts)
{
	// Distinct values per field, with modifiers 0x0102 written as 02 01, so swapped or resized
	// fields differ.
	tKeyEvent key;
	key.m_bDown = true;
	key.m_uScanCode = 0x1E;
	key.m_uKeyCode = 'a';
	key.m_usModifiers = 0x0102;
	key.m_uRepeat = 3;
	// The hand-back is a u16 count, then each id as i32; -1 checks the signed form (FF FF FF FF).
	const int32_t handBack[] = {7, -1};

	// Each case pairs an encoder's output with the bytes it must equal; the name is printed when
	// one differs.
	struct tCase
	{
		const char* m_szName;
		Bytes m_Encoded;
		Bytes m_Expected;
	} cases[] = {
		{"chat", EncodeChat("hi"), CBytes().U32(2).Text("hi")},
		{"empty chat", EncodeChat(""), CBytes().U32(0)},
		{"command", EncodeCommand("kick", "Bob now"), CBytes().U32(4).Text("kick").U32(7).Text("Bob now")},
		{"command without parameters", EncodeCommand("stopall", ""), CBytes().U32(7).Text("stopall").U32(0)},
		{"quit", EncodeQuit(6), CBytes().U32(6)},
		{"ready", EncodeReady(true), CBytes().U8(1)},
		{"not ready", EncodeReady(false), CBytes().U8(0)},
		{"key event", EncodeKeyEvent(key), CBytes().U8(1).U32(0x1E).U32('a').U16(0x0102).U32(3)},
		{"syncer request", EncodeSyncerRequest(-1), CBytes().I32(-1)},
		{"hand-back", EncodeElementHandBack(handBack), CBytes().U16(2).I32(7).I32(-1)},
		{"empty hand-back", EncodeElementHandBack({}), CBytes().U16(0)},
	};
	// Comparing case by case with EXPECT keeps going after a mismatch, so every wrong layout is
	// reported in one run.
	for (const tCase& c : cases)
		EXPECT_EQ(c.m_Encoded, c.m_Expected) << c.m_szName;
}

TEST(ClientProtocolTest, NetworkEventCarriesNameAndTaggedArguments)
{
	// AddNumber(7) is expected on the wire as an ARGUMENT_INTEGER tag and a four-byte i32.
	CArgumentArray arguments;
	arguments.AddNumber(7);
	arguments.AddString("x");
	arguments.AddBoolean(true);
	Bytes body;
	ASSERT_TRUE(EncodeNetworkEvent("Ping", arguments, body));
	// Event name behind a one-byte length, the argument count byte (3), then each argument as its
	// tag byte and value; the boolean is one byte.
	Bytes expected = CBytes().Str("Ping").U8(3).U8(ARGUMENT_INTEGER).I32(7).U8(ARGUMENT_STRING).Str("x").U8(ARGUMENT_BOOLEAN).U8(1);
	EXPECT_EQ(body, expected);

	CArgumentArray none;
	// With no arguments the count byte 0 is still written.
	ASSERT_TRUE(EncodeNetworkEvent("e", none, body));
	EXPECT_EQ(body, Bytes(CBytes().Str("e").U8(0)));

	// An engine object has no wire form: nothing half-written is handed out.
	CArgumentArray withObject;
	// An object argument has no wire encoding, so encoding the array must fail as a whole.
	withObject.AddAndOwn(new CArgumentObject(nullptr));
	// Filled with bytes beforehand so that any partial write by the failing call would show in the
	// comparison below.
	body = {1, 2, 3};
	EXPECT_FALSE(EncodeNetworkEvent("e", withObject, body));
	EXPECT_EQ(body, Bytes({1, 2, 3}));
}

TEST(ClientProtocolTest, PacketFramingChecksTheMagic)
{
	Bytes body = {0xAA, 0xBB};
	// Four magic bytes, the u32 id (PACKET_CHAT comes out as 6), then the body unchanged.
	Bytes packet = EncodePacket(PACKET_CHAT, body);
	EXPECT_EQ(packet, Bytes({0x02, 0x34, 0x52, 0x54, 6, 0, 0, 0, 0xAA, 0xBB}));

	uint32_t uId = 0;
	std::span<const uint8_t> decoded;
	ASSERT_TRUE(DecodePacket(packet, uId, decoded));
	EXPECT_EQ(uId, 6u);
	EXPECT_EQ(Bytes(decoded.begin(), decoded.end()), body);

	// Exactly the eight header bytes decode, with an empty body.
	Bytes headerOnly(packet.begin(), packet.begin() + 8);
	EXPECT_TRUE(DecodePacket(headerOnly, uId, decoded));
	EXPECT_TRUE(decoded.empty());

	// Seven bytes cannot hold the header and are refused.
	Bytes shortPacket(packet.begin(), packet.begin() + 7);
	EXPECT_FALSE(DecodePacket(shortPacket, uId, decoded));
	Bytes wrongMagic = packet;
	// Changing the last magic byte alone is enough to refuse the packet.
	wrongMagic[3] = 0x55;
	EXPECT_FALSE(DecodePacket(wrongMagic, uId, decoded));
}

// ---- Parsing ----

TEST(ClientProtocolTest, ParsesAcceptance)
{
	tAccept accept;
	// Slot i32, HTTP port u16, URL string, sync interval u16, one byte left unchecked here (0),
	// then the sync method byte.
	ASSERT_TRUE(ParseAccept(CBytes().I32(3).U16(22005).Str("http://x/").U16(30).U8(0).U8(2), accept));
	EXPECT_EQ(accept.m_iSlot, 3);
	EXPECT_EQ(accept.m_usHttpPort, 22005);
	EXPECT_EQ(accept.m_strHttpUrl, "http://x/");
	EXPECT_EQ(accept.m_usSyncInterval, 30);
	EXPECT_EQ(accept.m_ucSyncMethod, 2);
}

TEST(ClientProtocolTest, ParsesClientTableWithMachineRecords)
{
	// Table layout: u16 machine count, u16 player limit, then per machine the i32 slot, a byte (0
	// for Bob, 3 for the console), the game id byte, the i32 player id, the name and a u16 count
	// of key, tag and value entries.
	Bytes body = CBytes()
					 .U16(2)
					 .U16(32)
					 // A client with data: a string, an element reference and an integer.
					 .I32(0)
					 .U8(0)
					 .U8(10)
					 .I32(-1)
					 .Str("Bob")
					 .U16(3)
					 .Str("team")
					 .U8(ARGUMENT_STRING)
					 .Str("red")
					 .Str("car")
					 .U8(ARGUMENT_NETOBJECT)
					 .I32(42)
					 .Str("score")
					 .U8(ARGUMENT_INTEGER)
					 .I32(-5)
					 // The console.
					 .I32(255)
					 .U8(3)
					 .U8(10)
					 .I32(-1)
					 .Str("Console")
					 .U16(0);
	tClientTable table;
	ASSERT_TRUE(ParseClientTable(body, table));
	EXPECT_EQ(table.m_usPlayerLimit, 32);
	ASSERT_EQ(table.m_Machines.size(), 2u);

	const tMachineRecord& bob = table.m_Machines[0];
	EXPECT_EQ(bob.m_iSlot, 0);
	EXPECT_EQ(bob.m_strName, "Bob");
	EXPECT_EQ(bob.m_ucGameId, 10);
	EXPECT_EQ(bob.m_iPlayerId, -1);
	EXPECT_FALSE(bob.IsAdministrator());
	ASSERT_EQ(bob.m_Data.size(), 3u);
	EXPECT_EQ(bob.m_Data[0].m_strKey, "team");
	EXPECT_STREQ(bob.m_Data[0].m_pValue->ToString(), "red");
	// An element reference keeps its tag and its id stays readable as a number (42).
	EXPECT_EQ(bob.m_Data[1].m_ucTag, ARGUMENT_NETOBJECT);
	int32_t iValue = 0;
	EXPECT_TRUE(bob.m_Data[1].m_pValue->ToNumber(iValue));
	EXPECT_EQ(iValue, 42);
	EXPECT_TRUE(bob.m_Data[2].m_pValue->ToNumber(iValue));
	EXPECT_EQ(iValue, -5);

	// Only the record with slot 255 and byte 3 reports administrator and console; Bob's record
	// with 0 reports neither.
	const tMachineRecord& console = table.m_Machines[1];
	EXPECT_EQ(console.m_iSlot, 255);
	EXPECT_TRUE(console.IsAdministrator());
	EXPECT_TRUE(console.IsConsole());
	EXPECT_TRUE(console.m_Data.empty());
}

TEST(ClientProtocolTest, ParsesChatCVarsAndServerNetworkEvent)
{
	tChatLine line;
	// Text length u32 (7 for "Bob: hi"), colour u32, then the text without a terminator.
	ASSERT_TRUE(ParseChat(CBytes().U32(7).U32(1).Text("Bob: hi"), line));
	EXPECT_EQ(line.m_strText, "Bob: hi");
	EXPECT_EQ(line.m_uColour, 1u);

	tCVars cvars;
	// Each entry starts with its own length byte: "a" and "1234" take 2 + 5 = 7 bytes, "" and "x"
	// take 1 + 2 = 3.
	ASSERT_TRUE(ParseCVars(CBytes().U16(2).U8(7).Str("a").Str("1234").U8(3).Str("").Str("x"), cvars));
	ASSERT_EQ(cvars.size(), 2u);
	EXPECT_EQ(cvars[0], std::make_pair(std::string("a"), std::string("1234")));
	EXPECT_EQ(cvars[1], std::make_pair(std::string(""), std::string("x")));
	// The earlier two entries are gone afterwards, so the parser replaces the output rather than
	// appending to it.
	ASSERT_TRUE(ParseCVars(CBytes().U16(0), cvars));
	EXPECT_TRUE(cvars.empty());
	// The entry's own length must frame exactly its two strings.
	EXPECT_FALSE(ParseCVars(CBytes().U16(1).U8(6).Str("a").Str("1234"), cvars));

	// Events from the server may name elements; the client keeps their ids.
	tNetworkEvent event;
	// The element reference comes first, so its index 0 is listed in m_ElementArguments while the
	// string at index 1 is not.
	ASSERT_TRUE(ParseNetworkEvent(CBytes().Str("Hit").U8(2).U8(ARGUMENT_NETOBJECT).I32(12).U8(ARGUMENT_STRING).Str("ok"), event));
	EXPECT_EQ(event.m_strName, "Hit");
	ASSERT_EQ(event.m_pArguments->GetArrayCount(), 2u);
	EXPECT_EQ(event.m_ElementArguments, std::vector<size_t>{0});
	int32_t iId = 0;
	EXPECT_TRUE(event.m_pArguments->GetAt(0)->ToNumber(iId));
	EXPECT_EQ(iId, 12);
	EXPECT_STREQ(event.m_pArguments->GetAt(1)->ToString(), "ok");
}

TEST(ClientProtocolTest, RefusesValuesWithoutAWireForm)
{
	// Silence the engine's warning about the unreadable kind.
	testing::internal::CaptureStdout();
	tNetworkEvent event;
	// An ARGUMENT_LUAREF tag makes the whole event fail to parse.
	EXPECT_FALSE(ParseNetworkEvent(CBytes().Str("e").U8(1).U8(ARGUMENT_LUAREF), event));
	tClientTable table;
	// A client table is refused as soon as one data value carries ARGUMENT_OBJECT.
	EXPECT_FALSE(ParseClientTable(CBytes().U16(1).U16(8).I32(0).U8(0).U8(10).I32(-1).Str("a").U16(1).Str("k").U8(ARGUMENT_OBJECT), table));
	// Ends the capture started above; the printed text is not checked.
	testing::internal::GetCapturedStdout();
}

// ---- Elements ----

// A player (id 5, synced by slot 2, dimension 3, named Bob, with data team = red) at
// (1, 2, 3) facing (0, 0, 1), health 150 and on foot.
Bytes PlayerRecord()
{
	// Header of five i32 (type, id, syncer, parent, dimension), name, data and model; then the
	// create body (a 48-byte motion block and a PED_CREATE_TAIL_SIZE tail of 0xCC); then the sync
	// body, a 48-byte motion and a 44-byte tail starting with health, vehicle id and seat. The
	// 0xCC and 7 fills make a misplaced read land on recognisable bytes.
	return CBytes()
		.I32(ELEMENT_PLAYER)
		.I32(5)
		.I32(2)
		.I32(-1)
		.I32(3)
		.Str("Bob")
		.U16(1)
		.Str("team")
		.U8(ARGUMENT_STRING)
		.Str("red")
		.Str("skin")
		.Vec(1, 2, 3)
		.Fill(36, 0)
		.Fill(PED_CREATE_TAIL_SIZE, 0xCC)
		.Vec(1, 2, 3)
		.Vec(0, 0, 0)
		.Vec(0, 0, 1)
		.Vec(0, 0, 0)
		.F32(150)
		.I32(-1)
		.U8(0)
		.Fill(35, 7);
}

// A vehicle (id 6) attached to element 5, without syncer.
Bytes VehicleRecord()
{
	// Syncer -1, parent 5, dimension 0, an empty name, no data; the create motion is zeros and the
	// sync motion starts at (10, 0, 0), which is where the parsed position must come from.
	return CBytes()
		.I32(ELEMENT_VEHICLE)
		.I32(6)
		.I32(-1)
		.I32(5)
		.I32(0)
		.Str("")
		.U16(0)
		.Str("truck")
		.Fill(48, 0)
		.Fill(VEHICLE_CREATE_TAIL_SIZE, 1)
		.Vec(10, 0, 0)
		.Fill(36, 0)
		.Fill(VEHICLE_SYNC_TAIL_SIZE, 2);
}

TEST(ClientProtocolTest, GamePacketsAndSyncListsHaveTheirLayouts)
{
	tMotion motion;
	// Only position and rotation are set; motionBytes shows they sit as the first and third of
	// four vectors.
	motion.m_vecPosition = CVector3D(1, 2, 3);
	motion.m_vecRotation = CVector3D(0, 0, 1);
	const Bytes tail(PED_SYNC_TAIL_SIZE, 9);
	const Bytes motionBytes = CBytes().Vec(1, 2, 3).Vec(0, 0, 0).Vec(0, 0, 1).Vec(0, 0, 0);
	// A sync list record is u16 length, type, id and the raw bytes: the player's 4 + 4 + 3 = 11,
	// the vehicle's 8.
	const tSyncRecord records[] = {{ELEMENT_PLAYER, 5, {1, 2, 3}}, {ELEMENT_VEHICLE, 6, {}}};
	tVehicleCreate vehicle;
	vehicle.m_iSyncer = 0;
	vehicle.m_iDimension = 2;
	vehicle.m_strName = "van";
	vehicle.m_strModel = "m";
	vehicle.m_Motion = motion;
	// Only two tail bytes are given; the expected body pads them with zeros up to
	// VEHICLE_CREATE_TAIL_SIZE.
	vehicle.m_Tail = {4, 4};

	struct tCase
	{
		const char* m_szName;
		Bytes m_Encoded;
		Bytes m_Expected;
	} cases[] = {
		{"death", EncodePedDeath(5, -1), CBytes().I32(5).I32(-1)},
		{"shot", EncodePedShoot(5, 1, CVector3D(1, 2, 3)), CBytes().I32(5).U8(1).Vec(1, 2, 3)},
		{"grenade", EncodePedThrowGrenade(5, CVector3D(4, 5, 6)), CBytes().I32(5).Vec(4, 5, 6)},
		{"ped alone", EncodePedOnly(5), CBytes().I32(5)},
		{"ped and value", EncodePedValue(5, -9), CBytes().I32(5).I32(-9)},
		{"seat", EncodeVehicleSeat(5, 6, 20, 0xAABBCCDD, 1), CBytes().I32(5).I32(6).U8(20).U32(0xAABBCCDD).U32(1)},
		{"seat taken", EncodeTakeSeat(5, 6, 0), CBytes().I32(5).I32(6).U8(0)},
		{"hit", EncodePedHit(5, CVector3D(1, 1, 1), CVector3D(2, 2, 2), CVector3D(3, 3, 3), 7, 0.5f, -2),
			CBytes().I32(5).Vec(1, 1, 1).Vec(2, 2, 2).Vec(3, 3, 3).I32(7).F32(0.5f).I32(-2)},
		{"text", EncodePedText(5, "hi", 1, 2, 3), CBytes().I32(5).Str("hi").I32(1).I32(2).I32(3)},
		{"client vehicle", EncodeClientVehicle(0x0102030405060708, Bytes{9, 9}), CBytes().U64(0x0102030405060708).U8(9).U8(9)},
		{"sync list", EncodeSyncList(records), CBytes().U16(2).U16(11).I32(ELEMENT_PLAYER).I32(5).U8(1).U8(2).U8(3)
			.U16(8).I32(ELEMENT_VEHICLE).I32(6)},
		{"empty sync list", EncodeSyncList({}), CBytes().U16(0)},
		{"entity sync body", EncodeEntitySyncBody(motion, tail), CBytes().Raw(motionBytes).Raw(tail)},
		{"vehicle create body", EncodeVehicleCreateBody(vehicle), CBytes().I32(0).I32(-1).I32(2).Str("van").U16(0).Str("m")
			.Raw(motionBytes).U8(4).U8(4).Fill(VEHICLE_CREATE_TAIL_SIZE - 2, 0)},
	};
	// As above, every mismatching case is reported by name.
	for (const tCase& c : cases)
		EXPECT_EQ(c.m_Encoded, c.m_Expected) << c.m_szName;
}

TEST(ClientProtocolTest, ParsesCreateRecordsOfEachKind)
{
	// Type 1 is not an entity here; its bytes after the header are arbitrary text that must
	// survive as they came.
	const Bytes unknown = CBytes().I32(1).I32(9).I32(-1).I32(-1).I32(0).Str("").U16(0).Text("opaque");
	std::vector<tElementRecord> records;
	// Three records of different kinds in one list check that each length prefix bounds its record
	// and parsing goes on after it.
	ASSERT_TRUE(ParseCreateList(RecordList({PlayerRecord(), VehicleRecord(), unknown}), records));
	ASSERT_EQ(records.size(), 3u);

	const tElementRecord& player = records[0];
	EXPECT_EQ(player.m_iType, ELEMENT_PLAYER);
	EXPECT_EQ(player.m_iId, 5);
	EXPECT_EQ(player.m_iSyncer, 2);
	EXPECT_EQ(player.m_iParentId, -1);
	EXPECT_EQ(player.m_iDimension, 3);
	EXPECT_EQ(player.m_strName, "Bob");
	ASSERT_EQ(player.m_Data.size(), 1u);
	EXPECT_STREQ(player.m_Data[0].m_pValue->ToString(), "red");
	EXPECT_EQ(player.m_strModel, "skin");
	EXPECT_TRUE(player.m_bEntity);
	EXPECT_EQ(player.m_Sync.m_Motion.m_vecPosition, CVector3D(1, 2, 3));
	EXPECT_EQ(player.m_Sync.m_Motion.m_vecRotation, CVector3D(0, 0, 1));
	ASSERT_EQ(player.m_Sync.m_Tail.size(), PED_SYNC_TAIL_SIZE);
	EXPECT_EQ(GetPedHealth(player.m_Sync.m_Tail), 150.0f);
	EXPECT_EQ(GetPedVehicleId(player.m_Sync.m_Tail), -1);
	EXPECT_EQ(GetPedSeat(player.m_Sync.m_Tail), 0);
	// m_Raw holds the whole record as received, header included.
	EXPECT_EQ(player.m_Raw, PlayerRecord());

	const tElementRecord& vehicle = records[1];
	EXPECT_EQ(vehicle.m_iParentId, 5);
	EXPECT_EQ(vehicle.m_strModel, "truck");
	EXPECT_EQ(vehicle.m_Sync.m_Motion.m_vecPosition, CVector3D(10, 0, 0));
	EXPECT_EQ(vehicle.m_Sync.m_Tail, Bytes(VEHICLE_SYNC_TAIL_SIZE, 2));

	// A type without known bodies is kept as it came.
	EXPECT_FALSE(records[2].m_bEntity);
	EXPECT_EQ(records[2].m_iId, 9);
	EXPECT_EQ(records[2].m_Raw, unknown);

	// An entity's bodies must fill its record exactly.
	EXPECT_FALSE(ParseCreateList(RecordList({CBytes().Raw(PlayerRecord()).U8(0)}), records));
	Bytes shortPlayer = PlayerRecord();
	shortPlayer.pop_back();
	// One byte short is refused as well; the list length is recomputed by RecordList, so only the
	// record's bodies are wrong.
	EXPECT_FALSE(ParseCreateList(RecordList({shortPlayer}), records));
}

TEST(ClientProtocolTest, ParsesSyncRecordsAndElementChanges)
{
	std::vector<tElementRecord> records;
	// A sync record has no syncer, parent or name: type, id, the 48-byte motion (7, 8, 9 then
	// zeros), then the tail with health 20, vehicle 6 and seat 2. The second record, type 1, is
	// kept without parsing its one byte.
	ASSERT_TRUE(ParseSyncList(RecordList({CBytes().I32(ELEMENT_PED).I32(4).Vec(7, 8, 9).Fill(36, 0).F32(20).I32(6).U8(2)
			.Fill(35, 0), CBytes().I32(1).I32(2).U8(1)}), records));
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].m_Sync.m_Motion.m_vecPosition, CVector3D(7, 8, 9));
	EXPECT_EQ(GetPedHealth(records[0].m_Sync.m_Tail), 20.0f);
	EXPECT_EQ(GetPedVehicleId(records[0].m_Sync.m_Tail), 6);
	EXPECT_EQ(GetPedSeat(records[0].m_Sync.m_Tail), 2);
	EXPECT_FALSE(records[1].m_bEntity);
	// A vehicle's tail is longer than a ped's.
	EXPECT_FALSE(ParseSyncList(RecordList({CBytes().I32(ELEMENT_VEHICLE).I32(4).Fill(48, 0).Fill(44, 0)}), records));

	std::vector<tElementChange> changes;
	// u16 count, then id and value pairs: (4, -1) and (5, 3).
	ASSERT_TRUE(ParseElementValues(CBytes().U16(2).I32(4).I32(-1).I32(5).I32(3), changes));
	ASSERT_EQ(changes.size(), 2u);
	EXPECT_EQ(changes[1].m_iId, 5);
	EXPECT_EQ(changes[1].m_iValue, 3);
	// An empty name is a valid value; the vector is refilled, so index 0 now holds element 4.
	ASSERT_TRUE(ParseElementNames(CBytes().U16(1).I32(4).Str(""), changes));
	EXPECT_EQ(changes[0].m_strText, "");
	// Per element a u16 entry count; the NIL entry ends with its tag and carries no value bytes.
	ASSERT_TRUE(ParseElementData(CBytes().U16(1).I32(4).U16(2).Str("k").U8(ARGUMENT_NETOBJECT).I32(6).Str("gone").U8(ARGUMENT_NIL),
		changes));
	ASSERT_EQ(changes[0].m_Data.size(), 2u);
	int32_t iReferenced = 0;
	EXPECT_TRUE(changes[0].m_Data[0].m_pValue->ToNumber(iReferenced));
	EXPECT_EQ(iReferenced, 6);
	EXPECT_EQ(changes[0].m_Data[1].m_ucTag, ARGUMENT_NIL);

	tClientVehicleAnswer answer;
	// The u64 token comes back whole and the id may be -1.
	ASSERT_TRUE(ParseClientVehicleAnswer(CBytes().U64(0x1122334455667788).I32(-1), answer));
	EXPECT_EQ(answer.m_uToken, 0x1122334455667788u);
	EXPECT_EQ(answer.m_iId, -1);
}

// Every well-formed body below is refused when any byte is missing or one is added,
// and the parser never reads past what it was given (the sanitizers watch that).
TEST(ClientProtocolTest, RefusesTruncatedAndOverlongBodies)
{
	struct tCase
	{
		const char* m_szName;
		Bytes m_Body;
		// Wrapping each parser in a lambda over its own output type lets one loop call all of them
		// on a span.
		std::function<bool(std::span<const uint8_t>)> m_Parse;
	} cases[] = {
		{"accept", CBytes().I32(0).U16(1).Str("u").U16(30).U8(0).U8(1),
			[](std::span<const uint8_t> b) { tAccept v; return ParseAccept(b, v); }},
		{"text", CBytes().Str("Server"), [](std::span<const uint8_t> b) { std::string v; return ParseText(b, v); }},
		{"cvars", CBytes().U16(1).U8(5).Str("a").Str("bc"), [](std::span<const uint8_t> b) { tCVars v; return ParseCVars(b, v); }},
		{"client table",
			CBytes().U16(1).U16(4).I32(1).U8(1).U8(10).I32(9).Str("Al").U16(2).Str("n").U8(ARGUMENT_INTEGER).I32(1)
				.Str("v").U8(ARGUMENT_VECTOR3D).U32(0).U32(0).U32(0),
			[](std::span<const uint8_t> b) { tClientTable v; return ParseClientTable(b, v); }},
		{"client joined", CBytes().U16(1).I32(2).U8(0).U8(10).I32(-1).Str("Cy").U16(0),
			[](std::span<const uint8_t> b) { std::vector<tMachineRecord> v; return ParseClientJoined(b, v); }},
		{"client left", CBytes().U16(1).I32(2), [](std::span<const uint8_t> b) { std::vector<int32_t> v; return ParseSlotList(b, v); }},
		{"chat", CBytes().U32(3).U32(0xFF00FF00).Text("abc"), [](std::span<const uint8_t> b) { tChatLine v; return ParseChat(b, v); }},
		{"network event", CBytes().Str("ev").U8(2).U8(ARGUMENT_DOUBLE).U32(0).U32(0).U8(ARGUMENT_BYTES).U8(2).U16(7),
			[](std::span<const uint8_t> b) { tNetworkEvent v; return ParseNetworkEvent(b, v); }},
		{"player", CBytes().I32(5), [](std::span<const uint8_t> b) { int32_t v; return ParsePlayer(b, v); }},
		{"resources",
			CBytes().U32(1).Str("res").U32(1).U8(1).Str("c.lua").U32(3).Text("x=1").U32(1).Str("f.png").Str("AB").U32(9).U32(7),
			[](std::span<const uint8_t> b) { std::vector<tResourceInfo> v; return ParseResources(b, v); }},
		{"client data", CBytes().U16(1).I32(0).U16(1).Str("k").U8(ARGUMENT_FLOAT).U32(0x3F800000),
			[](std::span<const uint8_t> b) { std::vector<tClientDataChange> v; return ParseClientData(b, v); }},
		{"client player", CBytes().U16(1).I32(0).I32(4),
			[](std::span<const uint8_t> b) { std::vector<tClientPlayerChange> v; return ParseClientPlayer(b, v); }},
		{"client flags", CBytes().U16(1).I32(0).U8(1),
			[](std::span<const uint8_t> b) { std::vector<tClientFlagsChange> v; return ParseClientFlags(b, v); }},
		{"create list", RecordList({PlayerRecord(), VehicleRecord()}),
			[](std::span<const uint8_t> b) { std::vector<tElementRecord> v; return ParseCreateList(b, v); }},
		{"sync list", RecordList({CBytes().I32(ELEMENT_PED).I32(4).Fill(48, 1).Fill(44, 2)}),
			[](std::span<const uint8_t> b) { std::vector<tElementRecord> v; return ParseSyncList(b, v); }},
		{"id list", CBytes().U16(2).I32(4).I32(-1), [](std::span<const uint8_t> b) { std::vector<int32_t> v; return ParseIdList(b, v); }},
		{"element values", CBytes().U16(1).I32(4).I32(2),
			[](std::span<const uint8_t> b) { std::vector<tElementChange> v; return ParseElementValues(b, v); }},
		{"element names", CBytes().U16(1).I32(4).Str("n"),
			[](std::span<const uint8_t> b) { std::vector<tElementChange> v; return ParseElementNames(b, v); }},
		{"element data", CBytes().U16(1).I32(4).U16(2).Str("k").U8(ARGUMENT_INTEGER).I32(3).Str("gone").U8(ARGUMENT_NIL),
			[](std::span<const uint8_t> b) { std::vector<tElementChange> v; return ParseElementData(b, v); }},
		{"vehicle answer", CBytes().U64(7).I32(-1),
			[](std::span<const uint8_t> b) { tClientVehicleAnswer v; return ParseClientVehicleAnswer(b, v); }},
		{"query reply", CBytes().U16(0xFFFF).Text("FGP").U8(0).U8(1).U8(0x81).U8(10).U8(0x0B).U8(0x24).QStr("S").U8(1)
				.U8(1).U8(0x03).U8(0).QStr("Al").U8(1).QStr("r").QStr("v"),
			[](std::span<const uint8_t> b) { tQueryReply v; return ParseQueryReply(b, v); }},
	};
	for (const tCase& c : cases)
	{
		// The complete body must parse first; otherwise the refusals below would prove nothing.
		ASSERT_TRUE(c.m_Parse(c.m_Body)) << c.m_szName;
		// Every prefix from 0 bytes up to one short of the body: for the four-byte "player" body
		// that is lengths 0, 1, 2 and 3.
		for (size_t uLength = 0; uLength < c.m_Body.size(); ++uLength)
		{
			// A copy of exactly that length, so that an over-read leaves the allocation.
			Bytes prefix(c.m_Body.begin(), c.m_Body.begin() + uLength);
			EXPECT_FALSE(c.m_Parse(prefix)) << c.m_szName << " cut to " << uLength << " bytes";
		}
		// A single zero byte appended must also be refused, so parsers demand their body end
		// exactly where the data does.
		Bytes longer = c.m_Body;
		longer.push_back(0);
		EXPECT_FALSE(c.m_Parse(longer)) << c.m_szName << " with a byte left over";
	}
}

TEST(ClientProtocolTest, LengthsPointingPastTheEndAreRefused)
{
	tChatLine line;
	// A claimed length of 0xFFFFFFFF with three bytes present must fail without reading past them.
	EXPECT_FALSE(ParseChat(CBytes().U32(0xFFFFFFFF).U32(1).Text("abc"), line));
	std::string text;
	// A varint length of 2^28 followed by nothing, and one that never ends.
	EXPECT_FALSE(ParseText(CBytes().U8(0x80).U8(0x80).U8(0x80).U8(0x80).U8(0x01), text));
	EXPECT_FALSE(ParseText(CBytes().U8(0xFF).U8(0xFF).U8(0xFF).U8(0xFF).U8(0xFF).U8(0x01), text));
	std::vector<tResourceInfo> resources;
	// The file length claims 0x7FFFFFFF bytes while only "xy" follows.
	EXPECT_FALSE(ParseResources(CBytes().U32(1).Str("r").U32(1).U8(1).Str("p").U32(0x7FFFFFFF).Text("xy"), resources));
}

// ---- Query protocol ----

TEST(ClientProtocolTest, QueryRequestHasTheDatagramLayout)
{
	// Default request: 0xFFFF, "FGP", 0, 1, type 1, sections 0x0B, then 0x7F and 0x03.
	EXPECT_EQ(EncodeQueryRequest(tQueryRequest{}), Bytes(CBytes().U16(0xFFFF).Text("FGP").U8(0).U8(1).U8(1).U8(0x0B).U8(0x7F).U8(0x03)));

	tQueryRequest every;
	// Setting section bit 0x04 changes the layout: a zero byte goes in before the player field
	// mask 0x43 and another after it.
	every.m_ucSections = 0x0F;
	every.m_ucPlayerFields = 0x43;
	EXPECT_EQ(EncodeQueryRequest(every),
		Bytes(CBytes().U16(0xFFFF).Text("FGP").U8(0).U8(1).U8(1).U8(0x0F).U8(0x7F).U8(0).U8(0x43).U8(0)));

	tQueryRequest plain;
	plain.m_ucType = 2;
	// Type 2 ends right after the type byte, with no section data.
	EXPECT_EQ(EncodeQueryRequest(plain), Bytes(CBytes().U16(0xFFFF).Text("FGP").U8(0).U8(1).U8(2)));
}

TEST(ClientProtocolTest, ParsesDetailedAndPlainQueryReplies)
{
	// Detailed reply 0x81 with game id 10 and sections 0x0F; each string is a QStr, so "Bob" is
	// length byte 4, the text and a zero. Two players follow the mask 0x03 as slot and name, then
	// one rule pair.
	Bytes detailed = CBytes()
						 .U16(0xFFFF)
						 .Text("FGP")
						 .U8(0)
						 .U8(1)
						 .U8(0x81)
						 .U8(10)
						 .U8(0x0F)
						 .U8(0x7F)
						 .QStr("Rastan Reprisals: Multiplay")
						 .U8(5)
						 .QStr("My server")
						 .QStr("Deathmatch")
						 .QStr("Harbour")
						 .U8(2)
						 .U8(32)
						 .U8(0)
						 .U8(2)
						 .U8(0x03)
						 .U8(0)
						 .QStr("Bob")
						 .U8(3)
						 .QStr("Cy")
						 .U8(1)
						 .QStr("version")
						 .QStr("1.0");
	tQueryReply reply;
	ASSERT_TRUE(ParseQueryReply(detailed, reply));
	EXPECT_TRUE(reply.IsDetailed());
	EXPECT_EQ(reply.m_ucGameId, 10);
	EXPECT_EQ(reply.m_strGameTitle, "Rastan Reprisals: Multiplay");
	EXPECT_TRUE(reply.HasPassword());
	EXPECT_EQ(reply.m_strServerName, "My server");
	EXPECT_EQ(reply.m_strGameMode, "Deathmatch");
	EXPECT_EQ(reply.m_strMapName, "Harbour");
	EXPECT_EQ(reply.m_ucClientCount, 2);
	EXPECT_EQ(reply.m_ucPlayerLimit, 32);
	ASSERT_EQ(reply.m_Players.size(), 2u);
	EXPECT_EQ(reply.m_Players[1].m_ucSlot, 3);
	EXPECT_EQ(reply.m_Players[1].m_strName, "Cy");
	ASSERT_EQ(reply.m_Rules.size(), 1u);
	EXPECT_EQ(reply.m_Rules[0].second, "1.0");

	// No players: the player mask is left out.
	ASSERT_TRUE(ParseQueryReply(CBytes().U16(0xFFFF).Text("FGP").U8(0).U8(1).U8(0x81).U8(10).U8(0x02).U8(0), reply));
	EXPECT_TRUE(reply.m_Players.empty());

	// A plain reply (0x80) ends after its type byte.
	ASSERT_TRUE(ParseQueryReply(CBytes().U16(0xFFFF).Text("FGP").U8(0).U8(1).U8(0x80), reply));
	EXPECT_FALSE(reply.IsDetailed());

	// Each reply differs from a valid one in a single place and must be refused.
	struct tBad
	{
		const char* m_szName;
		Bytes m_Reply;
	} bad[] = {
		{"wrong magic", CBytes().U16(0xFFFF).Text("FGQ").U8(0).U8(1).U8(0x80)},
		{"no prefix", CBytes().U16(0xFFFE).Text("FGP").U8(0).U8(1).U8(0x80)},
		{"unknown reply type", CBytes().U16(0xFFFF).Text("FGP").U8(0).U8(1).U8(0x82)},
		{"string without its zero byte", CBytes().U16(0xFFFF).Text("FGP").U8(0).U8(1).U8(0x81).U8(10).U8(1).U8(4).U8(2).Text("ab")},
		{"string of length byte 0", CBytes().U16(0xFFFF).Text("FGP").U8(0).U8(1).U8(0x81).U8(10).U8(1).U8(4).U8(0)},
	};
	for (const tBad& b : bad)
		EXPECT_FALSE(ParseQueryReply(b.m_Reply, reply)) << b.m_szName;
}

// ---- The client against a stand-in server on loopback ----

// A minimal range-coded ENet host on its own thread: it admits "Bob" with the
// admission packets, refuses any other name with code 12, echoes chat and ends
// the connection with the reason of a quit packet.
class CStandInServer
{
public:
	// Port 0 lets the system pick a free port, read back from the socket; if host creation fails
	// the port stays 0, no thread starts, and the tests stop at their port check.
	CStandInServer()
	{
		enet_initialize();
		ENetAddress address{};
		enet_address_set_host_ip(&address, "127.0.0.1");
		address.port = 0;
		m_pHost = enet_host_create(&address, 8, 0, 0, 0);
		if (!m_pHost)
			return;
		// The client must use the same range coder, or neither side can read the other's packets.
		enet_host_compress_with_range_coder(m_pHost);
		ENetAddress bound{};
		enet_socket_get_address(m_pHost->socket, &bound);
		m_usPort = bound.port;
		m_Thread = std::thread([this] { Run(); });
	}
	// The thread uses the host, so it is stopped and joined before the host is destroyed; the 5 ms
	// service wait bounds how long the join takes.
	~CStandInServer()
	{
		m_bStop = true;
		if (m_Thread.joinable())
			m_Thread.join();
		if (m_pHost)
			enet_host_destroy(m_pHost);
	}
	uint16_t GetPort() const { return m_usPort; }

private:
	// Every reply goes reliable on channel 0, so the client sees the admission packets in the
	// order they are sent.
	void Send(ENetPeer* pPeer, uint32_t id, const Bytes& body)
	{
		Bytes payload = EncodePacket(id, body);
		enet_peer_send(pPeer, 0, enet_packet_create(payload.data(), payload.size(), ENET_PACKET_FLAG_RELIABLE));
	}

	void OnPacket(ENetPeer* pPeer, uint32_t id, const Bytes& body)
	{
		if (id == PACKET_CONNECT)
		{
			// The name sits after the fixed fields and the one-byte empty password.
			std::string name = body.size() > 23 ? std::string(body.begin() + 23, body.end() - 1) : std::string();
			if (name != "Bob")
			{
				enet_peer_disconnect(pPeer, DISCONNECT_NICKNAME_IN_USE);
				return;
			}
			// The test below expects the client to log these six packets in this order.
			Send(pPeer, PACKET_MAP_NAME, CBytes().Str("Harbour"));
			Send(pPeer, PACKET_CVARS, CBytes().U16(1).U8(6).Str("g").Str("9.8"));
			Send(pPeer, PACKET_ACCEPT, CBytes().I32(0).U16(22000).Str("").U16(30).U8(0).U8(1));
			Send(pPeer, PACKET_GAME_MODE, CBytes().Str("Race"));
			Send(pPeer, PACKET_SERVER_NAME, CBytes().Str("Stand-in"));
			Send(pPeer, PACKET_CLIENT_TABLE,
				CBytes().U16(2).U16(16).I32(0).U8(0).U8(10).I32(-1).Str("Bob").U16(0).I32(255).U8(3).U8(10).I32(-1).Str("Console").U16(0));
		}
		else if (id == PACKET_CHAT && body.size() >= 4)
		{
			std::string text(body.begin() + 4, body.end());
			// The length is text.size() + 5 because the reply adds "Bob: " in front.
			Send(pPeer, PACKET_CHAT, CBytes().U32(static_cast<uint32_t>(text.size() + 5)).U32(1).Text("Bob: " + text));
		}
		else if (id == PACKET_QUIT && body.size() == 4)
		{
			uint32_t uReason;
			memcpy(&uReason, body.data(), 4);
			// The four body bytes are the reason the client must later report.
			enet_peer_disconnect(pPeer, uReason);
		}
	}

	// Only receive events are handled; connects, disconnects and timeouts just loop back to check
	// the stop flag.
	void Run()
	{
		while (!m_bStop)
		{
			ENetEvent event;
			if (enet_host_service(m_pHost, &event, 5) <= 0 || event.type != ENET_EVENT_TYPE_RECEIVE)
				continue;
			uint32_t uId;
			std::span<const uint8_t> body;
			if (DecodePacket(std::span<const uint8_t>(event.packet->data, event.packet->dataLength), uId, body))
				OnPacket(event.peer, uId, Bytes(body.begin(), body.end()));
			// The packet is destroyed whether it decoded or not.
			enet_packet_destroy(event.packet);
		}
	}

	ENetHost* m_pHost = nullptr;
	uint16_t m_usPort = 0;
	// Atomic because the test thread sets it in the destructor while Run reads it.
	std::atomic<bool> m_bStop{false};
	std::thread m_Thread;
};

TEST(ClientProtocolTest, ClientIsAdmittedChatsAndQuitsOverRangeCodedENet)
{
	CStandInServer server;
	ASSERT_NE(server.GetPort(), 0);

	CTestClient client;
	tConnectRequest request;
	request.m_strName = "Bob";
	// The default request with only the name set is what the server's offset-23 read expects.
	tAdmission admission = client.Connect("127.0.0.1", server.GetPort(), request);
	ASSERT_TRUE(admission.IsAccepted());
	// The client table is sent last, so once it is here the earlier admission packets have arrived
	// too.
	ASSERT_NE(client.WaitForPacket(PACKET_CLIENT_TABLE), nullptr);

	EXPECT_EQ(client.GetSlot(), 0);
	EXPECT_EQ(client.GetMapName(), "Harbour");
	EXPECT_EQ(client.GetGameMode(), "Race");
	EXPECT_EQ(client.GetServerName(), "Stand-in");
	ASSERT_NE(client.FindCVar("g"), nullptr);
	EXPECT_EQ(*client.FindCVar("g"), "9.8");
	EXPECT_EQ(client.GetPlayerLimit(), 16);
	ASSERT_EQ(client.GetClients().size(), 2u);
	EXPECT_TRUE(client.GetClients().at(255).IsConsole());
	EXPECT_TRUE(client.GetParseFailures().empty());

	// The packet log keeps arrival order; each wait hands a packet out once.
	std::vector<uint32_t> ids;
	for (const tReceivedPacket& packet : client.GetPackets())
		ids.push_back(packet.m_uId);
	EXPECT_EQ(ids, (std::vector<uint32_t>{101, 30, 2, 17, 29, 19}));
	// That table was already handed out by the wait above, so a zero-length wait finds nothing.
	EXPECT_EQ(client.WaitForPacket(PACKET_CLIENT_TABLE, Milliseconds(0)), nullptr);

	// The server echoes the chat with "Bob: " in front and colour 1.
	ASSERT_TRUE(client.Chat("hello"));
	std::optional<tChatLine> line = client.WaitForChat("hello");
	ASSERT_TRUE(line.has_value());
	EXPECT_EQ(line->m_strText, "Bob: hello");
	EXPECT_EQ(line->m_uColour, 1u);

	ASSERT_TRUE(client.Quit(DISCONNECT_QUIT));
	// The server ends the connection with the reason from the quit body, and the client reports
	// that same code.
	EXPECT_EQ(client.WaitForDisconnect(), std::optional<uint32_t>(DISCONNECT_QUIT));
	// Once disconnected, sending fails.
	EXPECT_FALSE(client.Chat("after"));
}

TEST(ClientProtocolTest, RefusalReportsTheCodeAndForgetsTheEarlierSession)
{
	CStandInServer server;
	ASSERT_NE(server.GetPort(), 0);

	CTestClient client;
	tConnectRequest request;
	request.m_strName = "Bob";
	ASSERT_TRUE(client.Connect("127.0.0.1", server.GetPort(), request).IsAccepted());
	// A first session on the same client leaves state behind that the refused connect must clear.
	ASSERT_NE(client.WaitForPacket(PACKET_MAP_NAME), nullptr);

	request.m_strName = "Eve";
	// Any name but "Bob" makes the server disconnect with DISCONNECT_NICKNAME_IN_USE.
	tAdmission refused = client.Connect("127.0.0.1", server.GetPort(), request);
	EXPECT_EQ(refused.m_eResult, ADMISSION_REFUSED);
	EXPECT_EQ(refused.m_uReason, static_cast<uint32_t>(DISCONNECT_NICKNAME_IN_USE));
	EXPECT_FALSE(client.IsConnected());
	EXPECT_FALSE(client.GetAccept().has_value());
	EXPECT_FALSE(client.GetMapName().has_value());
	// Packets logged in the earlier session no longer count.
	EXPECT_EQ(client.CountPackets(PACKET_MAP_NAME), 0u);
}

TEST(ClientProtocolTest, NoTransportWhenThePortDoesNotSpeakENet)
{
	// A UDP socket that reads nothing and never answers.
	int iFd = socket(AF_INET, SOCK_DGRAM, 0);
	ASSERT_GE(iFd, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof(address);
	ASSERT_EQ(bind(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
	ASSERT_EQ(getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &length), 0);

	CTestClient client;
	tConnectRequest request;
	request.m_strName = "Bob";
	// The 300 ms limit keeps the test short while the handshake waits.
	tAdmission admission = client.Connect("127.0.0.1", ntohs(address.sin_port), request, Milliseconds(300));
	EXPECT_EQ(admission.m_eResult, ADMISSION_NO_TRANSPORT);
	EXPECT_FALSE(client.IsConnected());
	EXPECT_FALSE(client.Chat("nobody hears this"));
	// Closed only after the client gave up.
	close(iFd);
}

} // namespace
