// The JavaScript binding as the server sees it: a VM to add to the scripting hub. The
// binding itself (src/JSScripting) supplies only what differs from the shared core.
#pragma once

namespace Vantor3D
{

class CScripting;
class CScriptingVM;

// A new JavaScript VM; its context is created with the first environment. The caller
// adds it to the hub (AddVM with GetId()).
CScriptingVM* NewJSScripting(CScripting* pScripting);

} // namespace Vantor3D
