// Registration of the built-in value classes that every script language sees.
#pragma once

namespace Vantor3D
{

class ReflectedClass;
class ReflectedNamespace;

// Each creates its class in the namespace (the hub's global one fills the well-known
// slots) and returns it.
ReflectedClass* RegisterStreamClass(ReflectedNamespace* pNamespace);
ReflectedClass* RegisterTextReaderClass(ReflectedNamespace* pNamespace);
ReflectedClass* RegisterMatrixClass(ReflectedNamespace* pNamespace);
ReflectedClass* RegisterVector2DClass(ReflectedNamespace* pNamespace);
ReflectedClass* RegisterVector3DClass(ReflectedNamespace* pNamespace);

} // namespace Vantor3D
