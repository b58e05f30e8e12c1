/*
 * Builds a player element, hands it to this client machine and replaces any earlier player once
 * the new one is registered.
 */
#include "TorvaneClient.h"

#include "Elements/ServerPlayer.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Utils/VectorTools.h"

using namespace Vantor3D;

CServerPlayer* CTorvaneClient::SpawnPlayer(const CVector3D& position, float heading, const char* model)
{
	CNetObjectMgr* pManager = GetManager();
	if (!pManager)
		return nullptr;
	// Adopt takes the reference that Create returns. If a later step fails, the element is
	// released when pObject goes out of scope.
	Strong<CNetObject> pObject = Strong<CNetObject>::Adopt(pManager->Create(ELEMENT_PLAYER));
	auto* pPlayer = dynamic_cast<CServerPlayer*>(pObject.GetPointer());
	if (!pPlayer)
		return nullptr;
	pPlayer->SetModel(model);
	pPlayer->SetSyncer(this, true);
	pPlayer->SetHeading(heading);
	pPlayer->SetPosition(position);
	pPlayer->SetRotation(VectorTools::DirectionFromHeading(heading));
	// The model, syncer, heading and position are set before registration. If registration fails,
	// the current player is kept.
	if (!pManager->RegisterNetObject(pPlayer))
		return nullptr;
	// A second player would stay in the world, synced by nobody, once this one replaced it.
	if (CNetObject* pPrevious = GetPlayer(); pPrevious && pPrevious != pPlayer)
		DespawnPlayer();
	SetPlayer(pPlayer);
	pPlayer->OnSpawned();
	return pPlayer;
}
