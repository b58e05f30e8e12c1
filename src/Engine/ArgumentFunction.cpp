// Function values: a clone shares the function handle.
#include "Engine/VantorScripting.h"

namespace Vantor3D
{

CArgument* CArgumentFunction::Clone() const
{
	return new CArgumentFunction(m_pFunction);
}

} // namespace Vantor3D
