// The Squirrel binding as the server sees it: a VM to add to the scripting hub. The
// binding itself (src/SquirrelScripting) supplies only what differs from the shared core.
#pragma once

namespace Vantor3D
{

class CScripting;
class CScriptingVM;

// A new Squirrel VM; the caller adds it to the hub (AddVM with GetId()).
CScriptingVM* NewSqScripting(CScripting* pScripting);

} // namespace Vantor3D
