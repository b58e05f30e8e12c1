/*
 * Unit tests for CNetMachine, CNetMachines and CNetObjectMgr, run against a CRecordingNetServer
 * that records each send instead of transmitting it. The fixture builds a server-side manager, one
 * joined machine at index 3 with a made-up peer and the name "Alice", and one registered object
 * that tests use as that machine's player. Each test acts on the machine and then compares the
 * recorded sends with byte strings built by CExpected. The sends are split into broadcasts (the
 * everyone flag is set) and sends to the machine's own peer. The last two tests cover slot, peer
 * and player lookups across the machine table and the server-only rules for sending to many
 * machines.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Multiplayer/NetTestSupport.h"

using namespace Vantor3D;

namespace
{

using namespace NetTest;

class NetMachineTest : public ::testing::Test
{
protected:
	NetMachineTest()
	{
		m_pMachine.New(new CNetMachine(&m_Manager));
		m_pMachine->m_iIndex = 3;
		// The peer is only an opaque handle value; ToMachine checks every direct send against it.
		m_pMachine->m_pPeer = reinterpret_cast<NetPeer>(0x33);
		m_pMachine->m_bJoined = true;
		m_pMachine->SetName("Alice");
		// m_pHold owns the object through a Strong reference and keeps it alive, while m_pPlayer
		// is the raw pointer the tests pass around.
		m_pHold = Strong<CNetObject>::Adopt(new CNetObject(&m_Manager));
		m_pPlayer = m_pHold;
		// Registration gives the object its id, which is read next because the expected packets
		// carry it.
		EXPECT_TRUE(m_Manager.RegisterNetObject(m_pPlayer));
		m_iPlayerId = m_pPlayer->GetId();
	}

	// Every broadcast must be priority low, reliable plus everyone, channel 0.
	std::vector<Bytes> Broadcasts() const
	{
		// Only sends with the everyone flag are kept, in recorded order, and each one's priority,
		// flags and channel are checked along the way.
		std::vector<Bytes> result;
		for (const auto& send : m_Server.m_Sends)
		{
			if (!send.m_bEveryone)
				continue;
			EXPECT_EQ(send.m_Priority, PACKETPRIORITY_LOW);
			EXPECT_EQ(send.m_Flags, PACKETFLAGS_RELIABLE | PACKETFLAGS_EVERYONE);
			EXPECT_EQ(send.m_ucChannel, 0);
			result.push_back(send.m_Data);
		}
		return result;
	}

	std::vector<Bytes> ToMachine() const
	{
		// Every send without the everyone flag must go to this machine's peer, with the reliable
		// flag alone.
		std::vector<Bytes> result;
		for (const auto& send : m_Server.m_Sends)
		{
			if (send.m_bEveryone)
				continue;
			EXPECT_EQ(send.m_pPeer, m_pMachine->m_pPeer);
			EXPECT_EQ(send.m_Priority, PACKETPRIORITY_LOW);
			EXPECT_EQ(send.m_Flags, PACKETFLAGS_RELIABLE);
			EXPECT_EQ(send.m_ucChannel, 0);
			result.push_back(send.m_Data);
		}
		return result;
	}

	// Declared before m_Manager so that it is constructed first; the manager is given its address.
	CRecordingNetServer m_Server;
	// The second argument marks this manager as the server side; a false value elsewhere builds a
	// client side that sends nothing.
	CNetObjectMgr m_Manager{&m_Server, true};
	Strong<CNetObject> m_pHold;
	CNetObject* m_pPlayer = nullptr;
	int32_t m_iPlayerId = INVALID_NETWORK_ID;
	Strong<CNetMachine> m_pMachine;
};

TEST_F(NetMachineTest, SetPlayerNamesTheElementAnnouncesItAndSendsMinusOneUntilItIsCreatedThere)
{
	// SetPlayer copies the machine's name onto the element and broadcasts packet 26 (count 1,
	// machine index 3, player id). The machine itself gets packet 5 with -1 because the element
	// has not yet been created for it.
	m_pMachine->SetPlayer(m_pPlayer);
	EXPECT_STREQ(m_pPlayer->GetName(), "Alice");
	EXPECT_EQ(m_pMachine->GetPlayer(), m_pPlayer);
	EXPECT_EQ(Broadcasts(), (std::vector<Bytes>{CExpected(26).U16(1).I32(3).I32(m_iPlayerId).Get()}));
	EXPECT_EQ(ToMachine(), (std::vector<Bytes>{CExpected(5).I32(-1).Get()}));

	m_Server.m_Sends.clear();
	// Once the element counts as created for the machine, SendPlayer sends the real id in place of
	// -1.
	m_pPlayer->SetCreatedFor(m_pMachine, true);
	m_pMachine->SendPlayer();
	EXPECT_EQ(ToMachine(), (std::vector<Bytes>{CExpected(5).I32(m_iPlayerId).Get()}));

	// The same element again changes nothing.
	m_Server.m_Sends.clear();
	m_pMachine->SetPlayer(m_pPlayer);
	EXPECT_TRUE(m_Server.m_Sends.empty());

	// Despawning unregisters the element and resets its id. It broadcasts packet 12 with the old
	// id, then packet 26 with -1, and sends -1 to the machine.
	m_pMachine->DespawnPlayer();
	EXPECT_FALSE(m_pPlayer->IsRegistered());
	EXPECT_EQ(m_pPlayer->GetId(), INVALID_NETWORK_ID);
	EXPECT_EQ(m_pMachine->GetPlayer(), nullptr);
	EXPECT_EQ(Broadcasts(), (std::vector<Bytes>{CExpected(12).U16(1).I32(m_iPlayerId).Get(),
								CExpected(26).U16(1).I32(3).I32(-1).Get()}));
	EXPECT_EQ(ToMachine(), (std::vector<Bytes>{CExpected(5).I32(-1).Get()}));
}

TEST_F(NetMachineTest, ThePlayerIdDecidesWhichElementIsThePlayer)
{
	m_pMachine->SetPlayer(m_pPlayer);
	// The player is looked up by id, so any object that takes over that id becomes the player.
	Strong<CNetObject> pReplacement = Strong<CNetObject>::Adopt(new CNetObject(&m_Manager));
	pReplacement->SetId(m_iPlayerId);
	EXPECT_EQ(m_pMachine->GetPlayer(), pReplacement);
	// With no object holding the id, there is no player and the dimension falls back to -1.
	pReplacement->SetId(INVALID_NETWORK_ID);
	EXPECT_EQ(m_pMachine->GetPlayer(), nullptr);
	EXPECT_EQ(m_pMachine->GetDimension(), -1);
}

TEST_F(NetMachineTest, PlayerPacketsGoOnlyToJoinedMachinesOnTheServer)
{
	// A machine that has not joined gets no player packet.
	m_pMachine->m_bJoined = false;
	m_pMachine->SendPlayer();
	EXPECT_TRUE(m_Server.m_Sends.empty());

	// On a client-side manager every change below succeeds locally, but none of them produces a
	// send.
	CNetObjectMgr clientSide(&m_Server, false);
	Strong<CNetMachine> pMachine = Strong<CNetMachine>::Adopt(new CNetMachine(&clientSide));
	pMachine->m_bJoined = true;
	pMachine->SetPlayer(m_pPlayer);
	CArgumentInteger value(1);
	EXPECT_TRUE(pMachine->SetData("k", &value, true));
	pMachine->RemoveData("k");
	pMachine->ClearData();
	pMachine->SendUpdate();
	EXPECT_TRUE(m_Server.m_Sends.empty());
}

TEST_F(NetMachineTest, DataChangesAreMirroredWithTheirExactBodies)
{
	CArgumentString text("hi");
	// Only "team" is set with the sync flag, so the unsynced "score" produces no broadcast.
	EXPECT_TRUE(m_pMachine->SetData("team", &text, true));
	CArgumentInteger number(7);
	EXPECT_TRUE(m_pMachine->SetData("score", &number, false));
	// Removing a synced key broadcasts it with a nil tag. Removing a key that is absent broadcasts
	// nothing, and ClearData broadcasts packet 25 carrying only the machine index.
	m_pMachine->RemoveData("team");
	m_pMachine->RemoveData("missing");
	m_pMachine->ClearData();

	EXPECT_EQ(Broadcasts(), (std::vector<Bytes>{
								CExpected(24).U16(1).I32(3).U16(1).Str("team").U8(ARGUMENT_STRING).Str("hi").Get(),
								CExpected(24).U16(1).I32(3).U16(1).Str("team").U8(ARGUMENT_NIL).Get(),
								CExpected(25).U16(1).I32(3).Get(),
							}));
	EXPECT_EQ(m_pMachine->GetData().GetCount(), 0u);
}

TEST_F(NetMachineTest, SetDataStoresACopyAndANullValueRemovesTheKey)
{
	CArgumentInteger number(7);
	ASSERT_TRUE(m_pMachine->SetData("score", &number, false));
	// Changing the caller's value afterwards must not reach the store, which proves SetData kept
	// its own copy.
	number.SetValue(8);
	CArgument* pStored = m_pMachine->GetData().Get("score");
	ASSERT_NE(pStored, nullptr);
	EXPECT_NE(pStored, &number);
	EXPECT_EQ(static_cast<CArgumentInteger*>(pStored)->GetValue(), 7);

	// A default CArgument counts as nil, and storing it removes the key.
	CArgument nil;
	EXPECT_TRUE(m_pMachine->SetData("score", &nil, false));
	EXPECT_EQ(m_pMachine->GetData().Get("score"), nullptr);
	ASSERT_TRUE(m_pMachine->SetData("score", &number, false));
	// A null pointer removes the key too. Because sync is requested here, the removal is broadcast
	// with a tag byte of 0.
	EXPECT_TRUE(m_pMachine->SetData("score", nullptr, true));
	EXPECT_EQ(m_pMachine->GetData().Get("score"), nullptr);
	EXPECT_EQ(Broadcasts(), (std::vector<Bytes>{CExpected(24).U16(1).I32(3).U16(1).Str("score").U8(0).Get()}));
}

// A value of a kind that cannot be copied, like a script reference.
class CUncopyableArgument : public CArgument
{
public:
	CUncopyableArgument() : CArgument(ARGUMENT_LUAREF) {}
};

TEST_F(NetMachineTest, SetDataOfAnUnstorableValueFailsAndLeavesTheStoreAlone)
{
	CArgumentInteger number(7);
	ASSERT_TRUE(m_pMachine->SetData("score", &number, false));
	CUncopyableArgument uncopyable;
	// Both refusals return false: the existing key keeps 7, and no "other" entry is added.
	EXPECT_FALSE(m_pMachine->SetData("score", &uncopyable, false));
	EXPECT_FALSE(m_pMachine->SetData("other", &uncopyable, false));
	EXPECT_EQ(m_pMachine->GetData().GetCount(), 1u);
	EXPECT_EQ(static_cast<CArgumentInteger*>(m_pMachine->GetData().Get("score"))->GetValue(), 7);
}

TEST_F(NetMachineTest, SendUpdateCarriesTheRightsFlags)
{
	// The rights byte is 1 with administrator alone and becomes 3 once console is also set.
	m_pMachine->m_bAdministrator = true;
	m_pMachine->SendUpdate();
	m_pMachine->m_bConsole = true;
	m_pMachine->SendUpdate();
	EXPECT_EQ(Broadcasts(), (std::vector<Bytes>{CExpected(34).U16(1).I32(3).U8(1).Get(),
								CExpected(34).U16(1).I32(3).U8(3).Get()}));
}

TEST_F(NetMachineTest, WritesTheMachineRecord)
{
	// Only the low byte, 0x34, of this value appears in the record below.
	m_pMachine->m_iGame = 0x1234;
	m_pMachine->m_bAdministrator = true;
	m_pMachine->SetPlayer(m_pPlayer);
	CArgumentBoolean flag(true);
	ASSERT_TRUE(m_pMachine->SetData("vip", &flag, false));

	Packet record;
	ASSERT_TRUE(m_pMachine->Write(&record));
	// The expected record holds, in order, a byte 1, the low game byte, the player id, the name,
	// the data count and the one boolean entry.
	Bytes expected = CExpected(0).U8(1).U8(0x34).I32(m_iPlayerId).Str("Alice").U16(1).Str("vip").U8(ARGUMENT_BOOLEAN).U8(1).Get();
	// The eight leading bytes that CExpected(0) emits ahead of these fields are dropped, so only
	// the record fields are compared.
	expected.erase(expected.begin(), expected.begin() + 8);
	EXPECT_EQ(Bytes(record.GetData(), record.GetData() + record.GetLength()), expected);
}

TEST_F(NetMachineTest, TheConsoleSendsNothing)
{
	m_pMachine->m_bConsole = true;
	Packet packet(1);
	// The console machine refuses SendPacket, and SendPlayer records nothing for it.
	EXPECT_FALSE(m_pMachine->SendPacket(&packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));
	m_pMachine->SendPlayer();
	EXPECT_TRUE(m_Server.m_Sends.empty());

	// A manager built without a server cannot send, so SendPacket fails even for a machine that is
	// not the console.
	CNetObjectMgr noTransport(nullptr, true);
	Strong<CNetMachine> pMachine = Strong<CNetMachine>::Adopt(new CNetMachine(&noTransport));
	EXPECT_FALSE(pMachine->SendPacket(&packet, PACKETPRIORITY_LOW, PACKETFLAGS_RELIABLE, 0));
}

TEST(NetMachinesTest, FindsSlotsPeersAndPlayers)
{
	CRecordingNetServer server;
	CNetObjectMgr manager(&server, true);
	CNetMachines& machines = manager.GetMachines();
	// GetFreeSlot returns the lowest empty index: 0 here, 3 after slots 0 to 2 are filled, and 1
	// once slot 1 is cleared.
	EXPECT_EQ(machines.GetFreeSlot(), 0);

	Strong<CNetMachine> pConsole = Strong<CNetMachine>::Adopt(new CNetMachine(&manager));
	pConsole->m_bConsole = true;
	machines.SetMachine(CNetMachine::CONSOLE_INDEX, pConsole);
	machines.m_iOurMachine = CNetMachine::CONSOLE_INDEX;

	std::vector<Strong<CNetMachine>> clients;
	for (int32_t i = 0; i < 3; ++i)
	{
		clients.push_back(Strong<CNetMachine>::Adopt(new CNetMachine(&manager)));
		clients[i]->m_pPeer = reinterpret_cast<NetPeer>(static_cast<uintptr_t>(0x100 + i));
		machines.SetMachine(i, clients[i]);
	}
	EXPECT_EQ(machines.GetFreeSlot(), 3);
	machines.SetMachine(1, nullptr);
	EXPECT_EQ(machines.GetFreeSlot(), 1);
	// Two clients remain after slot 1 is cleared; the console machine is not counted.
	EXPECT_EQ(machines.GetPlayerCount(), 2u);
	EXPECT_EQ(machines.GetOurMachine(), pConsole);

	EXPECT_EQ(machines.GetMachineFromPeer(reinterpret_cast<NetPeer>(0x102)), clients[2]);
	// Peer 0x101 belonged to the machine that was removed from slot 1, so the lookup finds
	// nothing.
	EXPECT_EQ(machines.GetMachineFromPeer(reinterpret_cast<NetPeer>(0x101)), nullptr);
	EXPECT_EQ(machines.GetMachineFromPeer(nullptr), nullptr);
	// Indexes outside the table return null; they are not treated as errors.
	EXPECT_EQ(machines.GetMachine(-1), nullptr);
	EXPECT_EQ(machines.GetMachine(256), nullptr);

	Strong<CNetObject> pPlayer = Strong<CNetObject>::Adopt(new CNetObject(&manager));
	ASSERT_TRUE(manager.RegisterNetObject(pPlayer));
	clients[2]->SetPlayer(pPlayer);
	EXPECT_EQ(machines.FindMachineFromPlayer(pPlayer), clients[2]);
	EXPECT_EQ(machines.FindMachineFromPlayer(nullptr), nullptr);
	// The player is cleared again before the loop below, which reuses clients[0] in every empty
	// slot.
	clients[2]->SetPlayer(nullptr);

	for (int32_t i = 0; i < static_cast<int32_t>(CNetMachines::MAX_MACHINES); ++i)
	{
		if (!machines.GetMachine(i))
			machines.SetMachine(i, clients[0]);
	}
	// With every slot occupied there is no free slot, and -1 is returned.
	EXPECT_EQ(machines.GetFreeSlot(), -1);
}

TEST(NetObjectMgrTest, SendsToEveryoneOnlyOnTheServerAndExcludesTheConsoleAndTheGivenMachine)
{
	CRecordingNetServer server;
	CNetObjectMgr manager(&server, true);
	Strong<CNetMachine> pConsole = Strong<CNetMachine>::Adopt(new CNetMachine(&manager));
	pConsole->m_bConsole = true;
	// The console sits at slot 255 and the clients at 0, 2 and 4, so the gaps must be skipped.
	manager.GetMachines().SetMachine(255, pConsole);
	std::vector<Strong<CNetMachine>> clients;
	for (int32_t i = 0; i < 3; ++i)
	{
		clients.push_back(Strong<CNetMachine>::Adopt(new CNetMachine(&manager)));
		clients[i]->m_pPeer = reinterpret_cast<NetPeer>(static_cast<uintptr_t>(0x100 + i));
		manager.GetMachines().SetMachine(i * 2, clients[i]);
	}

	Packet packet(40);
	// SendPacketExcluding sends one reliable packet to each machine's peer, in slot order,
	// skipping the console and the given machine.
	manager.SendPacketExcluding(&packet, clients[1]);
	ASSERT_EQ(server.m_Sends.size(), 2u);
	EXPECT_EQ(server.m_Sends[0].m_pPeer, clients[0]->m_pPeer);
	EXPECT_EQ(server.m_Sends[1].m_pPeer, clients[2]->m_pPeer);
	EXPECT_EQ(server.m_Sends[1].m_Flags, PACKETFLAGS_RELIABLE);

	server.m_Sends.clear();
	// On the server, sending to everyone is a single broadcast record, not one send per machine.
	EXPECT_TRUE(manager.SendEveryonePacket(&packet));
	ASSERT_EQ(server.m_Sends.size(), 1u);
	EXPECT_TRUE(server.m_Sends[0].m_bEveryone);

	CNetObjectMgr clientSide(&server, false);
	server.m_Sends.clear();
	// A client-side manager refuses to send to everyone and records nothing.
	EXPECT_FALSE(clientSide.SendEveryonePacket(&packet));
	EXPECT_TRUE(server.m_Sends.empty());
}

} // namespace
