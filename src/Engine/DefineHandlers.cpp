// Integer constants published to every script language.
#include "Engine/VantorNative.h"

#include "Engine/VantorContext.h"

namespace Vantor3D
{

// Signed values keep their 32-bit pattern with flag 0, so -1 is stored as 0xFFFFFFFF and printed
// back as -1 by DebugDump.
void CDefineHandlers::Define(const char* name, int value)
{
	// A null name is stored as an empty one.
	m_Defines.push_back({name ? name : "", 0, static_cast<uint32_t>(value)});
}

void CDefineHandlers::Define(const char* name, unsigned int value)
{
	m_Defines.push_back({name ? name : "", 1, value});
}

void CDefineHandlers::DebugDump(Context*) const
{
	for (const IntDefine& define : m_Defines)
	{
		// The flag decides whether the stored bits print as unsigned or signed.
		if (define.m_ucUnsigned)
			Context::Log("%s = %u", define.m_Name.c_str(), define.m_uValue);
		else
			Context::Log("%s = %d", define.m_Name.c_str(), static_cast<int32_t>(define.m_uValue));
	}
}

} // namespace Vantor3D
