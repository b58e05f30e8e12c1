// Elements that a client created and simulates itself, handed over to the server: the
// request becomes a registered element synced by that client, and the answer tells the
// client the element's id.
#pragma once

#include <cstdint>

#include "Engine/VantorReference.h"
#include "Engine/VantorStream.h"

class CServerManager;
struct tServerSettings;

namespace Vantor3D
{
class CNetMachine;
class CNetObject;
class CPacketReader;
} // namespace Vantor3D

// The rest of a create body with its name left out: a client must not take the name of
// an element that holds it. Null when the body ends before its name.
Vantor3D::Strong<Vantor3D::CUnlimitedStream> CopyCreateBodyWithoutName(Vantor3D::CPacketReader& reader);

class CPeer2PeerSystem
{
public:
	// Entities closer than this refuse a new vehicle when the proximity check is on.
	static constexpr float PROXIMITY_DISTANCE = 10.0f;

	CPeer2PeerSystem(CServerManager* pManager, const tServerSettings& settings) : m_pManager(pManager), m_Settings(settings) {}

	// Packets 146 and 147 from an admitted client; false for any other id.
	bool ProcessPacket(Vantor3D::CNetMachine* pSender, uint32_t id, Vantor3D::Stream* pStream);

private:
	void CreateLocalEntity(Vantor3D::CNetMachine* pSender, int32_t type, Vantor3D::Stream* pStream);
	bool IsNearAnotherEntity(Vantor3D::CNetObject* pVehicle) const;

	CServerManager* m_pManager;
	const tServerSettings& m_Settings;
};
