/*
 * Checks how a game client gets and loses its player element. SpawnPlayer registers a player that
 * the client force-syncs, announces it and raises OnPedSpawn; a second spawn deletes the first
 * player; and ReleaseMachine removes only that client's player. Other tests show that a plain
 * CNetObjectMgr yields no player, and that CTorvaneServer builds the element manager, its event
 * types and game clients, reading stream distances from its settings each time an element is made.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <vector>

#include "TorvaneServer.h"
#include "Elements/ElementTestSupport.h"
#include "Engine/VantorContext.h"
#include "Scripting/EventHandlers.h"

using namespace Vantor3D;
using namespace ElementTest;

namespace
{

constexpr float PI = std::numbers::pi_v<float>;

// Counts players by walking every slot below GetObjectSlotEnd and skipping the empty ones.
size_t CountPlayers(CNetObjectMgr& manager)
{
	size_t uCount = 0;
	for (size_t i = 0; i < manager.GetObjectSlotEnd(); ++i)
	{
		CNetObject* pObject = manager.GetObjectAt(i);
		uCount += pObject && pObject->IsType(ELEMENT_PLAYER) ? 1 : 0;
	}
	return uCount;
}

class PlayerElementTest : public ::testing::Test
{
protected:
	CElementWorld m_World;
};

TEST_F(PlayerElementTest, SpawningGivesTheClientARegisteredPlayerThatItSyncs)
{
	CTorvaneClient* pClient = m_World.AddClient(0);
	std::vector<CBaseObject*> spawned;
	m_World.AddHandler("OnPedSpawn", [&](EventHandlers::CEvent*, const CArgumentArray& arguments) {
		spawned.push_back(arguments.GetAt(0)->ToObject());
	});
	// The heading PI/2 becomes a rotation with x 1 and z 0, following the same sin and cos rule as
	// SetHeading.
	CServerPlayer* pPlayer = pClient->SpawnPlayer(CVector3D(1.0f, 2.0f, 3.0f), PI / 2, "skin");
	ASSERT_NE(pPlayer, nullptr);
	EXPECT_TRUE(pPlayer->IsRegistered());
	EXPECT_EQ(pPlayer->GetType(), ELEMENT_PLAYER);
	EXPECT_EQ(pClient->GetPlayer(), pPlayer);
	EXPECT_EQ(pPlayer->GetSyncer(), pClient);
	EXPECT_TRUE(pPlayer->HasFlag(NETOBJECTFLAG_FORCEDSYNCER));
	EXPECT_STREQ(pPlayer->GetModel(), "skin");
	// The player takes its name from the client ("first" for index 0), not from the model
	// argument.
	EXPECT_STREQ(pPlayer->GetName(), "first");
	EXPECT_EQ(pPlayer->GetResource(), nullptr);
	CVector3D position, rotation;
	pPlayer->GetPosition(position);
	pPlayer->GetRotation(rotation);
	EXPECT_EQ(position, CVector3D(1.0f, 2.0f, 3.0f));
	EXPECT_NEAR(rotation.x, 1.0f, 1e-6f);
	EXPECT_NEAR(rotation.z, 0.0f, 1e-6f);
	EXPECT_EQ(spawned, std::vector<CBaseObject*>{pPlayer});

	std::vector<Bytes> announced;
	// Packet 26 goes out once, carrying 1, 0 and the new player's id.
	for (const auto& send : m_World.m_Server.Find(26))
		announced.emplace_back(send.m_Data.begin() + PACKET_HEADER_SIZE, send.m_Data.end());
	EXPECT_EQ(announced, std::vector<Bytes>{CExpected(0).U16(1).I32(0).I32(pPlayer->GetId()).Body()});
}

TEST_F(PlayerElementTest, SpawningAgainReplacesThePreviousPlayer)
{
	CTorvaneClient* pClient = m_World.AddClient(0);
	int32_t iFirst = pClient->SpawnPlayer(CVector3D(), 0.0f, "a")->GetId();
	// Clearing the record leaves only the second spawn's sends to inspect.
	m_World.m_Server.m_Sends.clear();
	CServerPlayer* pSecond = pClient->SpawnPlayer(CVector3D(), 0.0f, "b");
	ASSERT_NE(pSecond, nullptr);
	EXPECT_EQ(m_World.m_Manager.FromId(iFirst), nullptr);
	EXPECT_EQ(pClient->GetPlayer(), pSecond);
	EXPECT_EQ(CountPlayers(m_World.m_Manager), 1u);
	// The new player keeps the client's name, so a lookup by name finds it.
	EXPECT_EQ(m_World.m_Manager.FromName("first"), pSecond);
	std::vector<Bytes> deleted;
	for (const auto& send : m_World.m_Server.Find(12))
		deleted.emplace_back(send.m_Data.begin() + PACKET_HEADER_SIZE, send.m_Data.end());
	EXPECT_EQ(deleted, std::vector<Bytes>{CExpected(0).U16(1).I32(iFirst).Body()});
}

TEST_F(PlayerElementTest, EachClientHasItsOwnPlayerAndLeavingTakesItAway)
{
	CTorvaneClient* pFirst = m_World.AddClient(0);
	CTorvaneClient* pSecond = m_World.AddClient(1);
	CServerPlayer* pFirstPlayer = pFirst->SpawnPlayer(CVector3D(), 0.0f, "a");
	CServerPlayer* pSecondPlayer = pSecond->SpawnPlayer(CVector3D(), 0.0f, "b");
	ASSERT_NE(pFirstPlayer, pSecondPlayer);
	int32_t iFirst = pFirstPlayer->GetId();
	EXPECT_EQ(m_World.m_Manager.GetMachines().FindMachineFromPlayer(pSecondPlayer), pSecond);

	// Releasing the first client removes its player and leaves the second client's player in
	// place.
	m_World.m_Manager.ReleaseMachine(pFirst);
	EXPECT_EQ(m_World.m_Manager.FromId(iFirst), nullptr);
	EXPECT_EQ(pFirst->GetPlayer(), nullptr);
	EXPECT_EQ(pSecond->GetPlayer(), pSecondPlayer);
	EXPECT_EQ(CountPlayers(m_World.m_Manager), 1u);
}

TEST(PlayerElement, AManagerThatMakesNoElementsGivesNoPlayer)
{
	NetTest::CRecordingNetServer server;
	// This is a plain CNetObjectMgr rather than the game's manager, so SpawnPlayer returns null
	// and no element gets registered.
	CNetObjectMgr manager(&server, true);
	Strong<CTorvaneClient> pClient = Strong<CTorvaneClient>::Adopt(new CTorvaneClient(&manager));
	EXPECT_EQ(pClient->SpawnPlayer(CVector3D(), 0.0f, "a"), nullptr);
	EXPECT_EQ(manager.GetObjectCount(), 0u);
	EXPECT_EQ(pClient->GetPlayer(), nullptr);
}

TEST(PlayerElement, TheGameServerOwnsTheElementManagerAndMakesGameClients)
{
	Context context;
	// The global context is set before the server is built and is cleared only after the inner
	// scope has destroyed the server.
	VGlobal.m_pContext = &context;
	{
		CTorvaneServer server;
		server.CreateElementManager();
		ASSERT_NE(server.GetElementManager(), nullptr);
		EXPECT_EQ(server.GetManager(), static_cast<CNetObjectMgr*>(server.GetElementManager()));
		EventHandlers::CEventType* pDeath = server.GetEventHandlers()->GetEventType("OnPedDeath");
		ASSERT_NE(pDeath, nullptr);
		EXPECT_TRUE(pDeath->CanPreventDefault());
		EXPECT_FALSE(pDeath->IsBindable());
		EXPECT_EQ(server.GetEventHandlers()->GetEventType("OnElementDestroy")->GetSourceArgument(), 0);

		// Distances are read when an element is made, after the configuration.
		server.m_Settings.m_fStreamInDistance = 42.0f;
		server.m_Settings.m_fStreamOutDistance = 84.0f;
		// Because it is made after the settings change, the ped takes 42 and 84.
		Strong<CNetObject> pPed = Strong<CNetObject>::Adopt(server.GetManager()->Create(ELEMENT_PED));
		ASSERT_FALSE(pPed.IsNull());
		EXPECT_EQ(pPed->GetStreamInDistance(), 42.0f);
		EXPECT_EQ(pPed->GetStreamOutDistance(), 84.0f);

		Strong<CNetMachine> pMachine = Strong<CNetMachine>::Adopt(server.NewMachine(server.GetManager()));
		auto* pClient = dynamic_cast<CTorvaneClient*>(pMachine.GetPointer());
		ASSERT_NE(pClient, nullptr);
		EXPECT_EQ(pClient->GetReflectedClass(), server.GetClientClass());
		pClient->m_iIndex = 3;
		server.GetMachines().SetMachine(3, pClient);
		// Slot 3 is filled by hand before spawning, and the client is released and the slot
		// emptied before the server goes out of scope.
		EXPECT_NE(pClient->SpawnPlayer(CVector3D(), 0.0f, "skin"), nullptr);
		server.GetManager()->ReleaseMachine(pClient);
		server.GetMachines().SetMachine(3, nullptr);
	}
	VGlobal.m_pContext = nullptr;
}

} // namespace
