// The common base of the game's elements: a network object with a position, its motion
// and a model. Dummies and objects are plain entities under their own type codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Engine/VantorMath.h"
#include "Multiplayer/NetObject.h"
#include "Network/Packet.h"

class CServerHuman;
class CServerManager;

// Element type codes; each contains the bits of its base type, so IsType works along the tree.
enum eElementType : int32_t
{
	ELEMENT_ELEMENT = 0,
	ELEMENT_ENTITY = 6,
	ELEMENT_PED = 14,
	ELEMENT_PLAYER = 30,
	ELEMENT_VEHICLE = 38,
	ELEMENT_DUMMY = 70,
	ELEMENT_OBJECT = 134,
};

// Position, velocity, rotation and rotation velocity, in the order they are sent.
struct tEntityMotion
{
	Vantor3D::CVector3D m_vecPosition;
	Vantor3D::CVector3D m_vecVelocity;
	Vantor3D::CVector3D m_vecRotation;
	Vantor3D::CVector3D m_vecRotationVelocity;
};
static_assert(sizeof(tEntityMotion) == 48, "the motion block is 48 packed bytes");

class CServerEntity : public Vantor3D::CNetObject
{
public:
	static constexpr size_t MODEL_SIZE = 64;
	static constexpr size_t MOTION_BLOCK_SIZE = sizeof(tEntityMotion);

	// Type code 6; findSyncer, sendSync, distanceStreaming, defaultExistance and networked;
	// the manager's configured stream distances.
	explicit CServerEntity(CServerManager* pManager);

	// Radians; the rotation becomes (sin h, 0, cos h). Nothing is sent.
	virtual void SetHeading(float heading);
	// atan2(rotation.x, rotation.z) within [0, 2π).
	virtual float GetHeading();
	virtual void SetVelocity(const Vantor3D::CVector3D& velocity);
	virtual void GetVelocity(Vantor3D::CVector3D& out);
	virtual void SetRotationVelocity(const Vantor3D::CVector3D& velocity);
	virtual void GetRotationVelocity(Vantor3D::CVector3D& out);
	// Keeps the first 63 characters. Clients learn it with the next create body.
	virtual void SetModel(const char* model);
	// A ped's sync put it into `seat` of this entity, or took it out (null). Only vehicles
	// have seats, and they alone decide what that means.
	virtual void SetOccupant(int8_t seat, CServerHuman* pPed);

	void SetPosition(const Vantor3D::CVector3D& position) override;
	bool GetPosition(Vantor3D::CVector3D& out) override;
	void SetRotation(const Vantor3D::CVector3D& rotation) override;
	bool GetRotation(Vantor3D::CVector3D& out) override;

	// Create: the base body, the model string, the motion block. Sync: the motion block.
	// A body that ends early leaves the entity's own fields as they were.
	bool ReadCreatePacket(Vantor3D::Stream* pStream) override;
	bool ReadSyncPacket(Vantor3D::Stream* pStream) override;
	bool WriteCreatePacket(Vantor3D::Stream* pStream) override;
	bool WriteSyncPacket(Vantor3D::Stream* pStream) override;

	const char* GetModel() const { return m_szModel; }
	// The client's own reference of an element it created and handed over; -1 otherwise.
	int32_t GetLocalReference() const { return m_iLocalReference; }
	void SetLocalReference(int32_t reference) { m_iLocalReference = reference; }
	const tEntityMotion& GetMotion() const { return m_Motion; }
	// Null once the manager is gone.
	CServerManager* GetServerManager() const { return GetManager() ? m_pServerManager : nullptr; }

protected:
	// The entity's part of a create body, read without applying it.
	struct tCreateBody
	{
		std::string m_Model;
		tEntityMotion m_Motion;
	};
	static bool ReadEntityCreateBody(Vantor3D::Stream* pStream, tCreateBody& out);
	void ApplyEntityCreateBody(const tCreateBody& body);
	bool WriteEntityCreateBody(Vantor3D::Stream* pStream);
	static bool ReadMotion(Vantor3D::Stream* pStream, tEntityMotion& out);
	bool WriteMotion(Vantor3D::Stream* pStream) const;
	void StoreModel(const char* model, size_t length);
	// To every client that has the element; nothing while it has no id.
	bool SendToClientsWithElement(Vantor3D::Packet& packet);

	tEntityMotion m_Motion;
	char m_szModel[MODEL_SIZE] = {};
	int32_t m_iLocalReference = -1;

private:
	CServerManager* m_pServerManager;
};
