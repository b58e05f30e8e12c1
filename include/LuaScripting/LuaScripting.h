// The Lua 5.3 binding as the server sees it: a VM to add to the scripting hub. The
// binding itself (src/LuaScripting) supplies only what differs from the shared core.
#pragma once

namespace Vantor3D
{

class CScripting;
class CScriptingVM;

// A new Lua VM with its state; the caller adds it to the hub (AddVM with GetId()).
CScriptingVM* NewLuaScripting(CScripting* pScripting);

} // namespace Vantor3D
