// Script getters of the server's settings, one template per kind of value: a setting
// that scripts may read is a row where it is registered. The user data is the server.
#pragma once

#include "BaseServer.h"
#include "Engine/VantorScripting.h"

namespace SettingsNatives
{

inline const tServerSettings& Settings(void* pUserData)
{
	return static_cast<CBaseServer*>(pUserData)->m_Settings;
}

template<auto FIELD>
bool GetBool(Vantor3D::CNativeState* pState, int, void* pUserData)
{
	pState->ReturnBoolean(Settings(pUserData).*FIELD);
	return true;
}

// For the few settings that scripts may change; the value takes effect at once.
template<auto FIELD>
bool SetBool(Vantor3D::CNativeState* pState, int, void* pUserData)
{
	bool bValue = false;
	if (!pState->CheckBoolean(0, bValue))
		return false;
	static_cast<CBaseServer*>(pUserData)->m_Settings.*FIELD = bValue;
	return true;
}

template<auto FIELD>
bool GetNumber(Vantor3D::CNativeState* pState, int, void* pUserData)
{
	pState->ReturnNumber(Settings(pUserData).*FIELD);
	return true;
}

template<auto FIELD>
bool GetText(Vantor3D::CNativeState* pState, int, void* pUserData)
{
	pState->ReturnString(Settings(pUserData).*FIELD);
	return true;
}

} // namespace SettingsNatives
