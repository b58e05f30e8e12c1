// A placeholder for the networked object: only the id, name and dimension that the
// machine table needs. The full object (flags, per-machine state, syncer, parent and
// children, data) replaces it.
#pragma once

#include <cstdint>
#include <string>

#include "Engine/VantorBase.h"

namespace Vantor3D
{

constexpr int32_t INVALID_NETWORK_ID = -1;

class CNetObject : public CBaseObject
{
public:
	CNetObject() = default;

	int32_t GetId() const { return m_iNetworkId; }
	int32_t GetNetworkId() const { return m_iNetworkId; }

	const char* GetName() const { return m_Name.c_str(); }
	void SetName(const char* name) { m_Name = name ? name : ""; }

	int32_t GetDimension() const { return m_iDimension; }
	// Without parents, the object's own dimension.
	int32_t GetRootDimension() const { return m_iDimension; }

	int32_t m_iNetworkId = INVALID_NETWORK_ID;
	int32_t m_iDimension = 0;

private:
	std::string m_Name;
};

} // namespace Vantor3D
