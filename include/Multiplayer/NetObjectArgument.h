// An argument value that refers to a networked object. On the wire it is the object's
// network id; reading resolves the id through the object manager.
#pragma once

#include <cstdint>

#include "Engine/VantorArguments.h"

namespace Vantor3D
{

class CNetObject;
class CNetObjectMgr;

class CArgumentNetObject : public CArgumentObject
{
public:
	// The manager resolves ids read later; the value's resolving manager is used without one.
	CArgumentNetObject(CNetObjectMgr* pManager, CNetObject* pObject);

	// i32 id. A negative or unknown id refers to no object, and the read still succeeds.
	bool Read(Stream* pStream) override;
	bool GetSize(size_t& out) const override;
	// The object's current id, or the stored one when there is no object.
	bool Write(Stream* pStream) const override;
	// Refers to the same object.
	CArgument* Clone() const override;

	CNetObject* GetNetObject() const;
	int32_t GetId() const;

private:
	CNetObjectMgr* m_pManager;
	int32_t m_iId;
};

} // namespace Vantor3D
