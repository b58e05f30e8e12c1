// Shared by the container reads: a nesting guard against hostile depth.
#pragma once

#include "Engine/VantorArguments.h"

namespace Vantor3D
{

// Counts the container reads in progress on this thread; past the limit Entered() is false.
class CArgumentReadDepth
{
public:
	CArgumentReadDepth() : m_bEntered(s_uDepth < ARGUMENT_MAX_READ_DEPTH)
	{
		if (m_bEntered)
			++s_uDepth;
	}
	~CArgumentReadDepth()
	{
		if (m_bEntered)
			--s_uDepth;
	}
	CArgumentReadDepth(const CArgumentReadDepth&) = delete;
	CArgumentReadDepth& operator=(const CArgumentReadDepth&) = delete;

	bool Entered() const { return m_bEntered; }

private:
	static inline thread_local unsigned s_uDepth = 0;
	bool m_bEntered;
};

} // namespace Vantor3D
