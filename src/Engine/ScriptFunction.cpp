// One callable entry of the reflection tree: name, argument mask and callback.
#include "Engine/VantorNative.h"

#include "Engine/VantorLog.h"

namespace Vantor3D
{

ScriptFunction::ScriptFunction(const char* name, const char* mask, NativeCallback callback)
	: m_pCallback(callback)
{
	SetName(name);
	SetMask(mask);
}

void ScriptFunction::SetName(const char* name)
{
	m_bHasName = name != nullptr;
	m_Name = name ? name : "";
}

void ScriptFunction::SetMask(const char* mask)
{
	m_bHasMask = mask != nullptr;
	m_Mask = mask ? mask : "";
}

// Counts mask letters before the first '|' or '*', leaving out 't' for 'this': "txx*" gives 2 and
// "tif" gives 2.
int ScriptFunction::CalcArgumentCount() const
{
	int iCount = 0;
	for (char c : m_Mask)
	{
		if (c == '|' || c == '*')
			break;
		if (c != 't')
			++iCount;
	}
	return iCount;
}

bool ScriptFunction::Call(CNativeState* pState, int iArgumentCount, void* pUserData) const
{
	if (m_pCallback)
		return m_pCallback(pState, iArgumentCount, pUserData);

	// Without a callback the call fails; the error goes to the state when one is given, else to
	// the global error.
	const char* szName = m_bHasName ? m_Name.c_str() : "";
	if (pState)
		return pState->Error("Cannot call %s", szName);
	SetError("Cannot call %s", szName);
	return false;
}

} // namespace Vantor3D
