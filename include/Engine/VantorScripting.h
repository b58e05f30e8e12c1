// The scripting hub: the reflection tree every subsystem registers into, the
// defines, the registry of language VMs, the per-resource script environments and
// the language-neutral callable function handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Engine/VantorArguments.h"
#include "Engine/VantorNative.h"
#include "Engine/VantorReference.h"
#include "Engine/VantorScriptClock.h"
#include "Engine/VantorStream.h"

namespace Vantor3D
{

class CScripting;
class CScriptEnvironment;
class CFunctionImpl;
class CScriptingImpl;
class CModuleInterfaceImpl;

// One language interpreter (Lua, SpiderMonkey, Squirrel) behind one interface.
class CScriptingVM
{
public:
	CScriptingVM(CScripting* pScripting, uint32_t id);
	virtual ~CScriptingVM() = default;
	CScriptingVM(const CScriptingVM&) = delete;
	CScriptingVM& operator=(const CScriptingVM&) = delete;

	// Builds the language's view of the whole reflection tree.
	virtual bool DefineClasses() = 0;
	virtual void CollectGarbage() = 0;
	virtual CScriptEnvironment* CreateEnvironment(const char* name) = 0;

	CScripting* GetScripting() const { return m_pScripting; }
	uint32_t GetId() const { return m_uId; }

	// Calls the CFunction given as user data with the call's arguments; bindings use it
	// to expose another language's functions as callable values of their own.
	ScriptFunction m_CallFunction;

protected:
	CScripting* m_pScripting;
	uint32_t m_uId;
};

// The script context of one resource in one language.
class CScriptEnvironment
{
public:
	virtual ~CScriptEnvironment() = default;
	// Releases the creator's hold; the environment goes once nothing else holds it.
	virtual void Destroy() = 0;
	// Compiles and runs one script file; `name` is used in error reports.
	virtual bool DoFile(Stream* pSource, const char* name) = 0;

	CResource* m_pResource = nullptr;
	// Time its scripts ran, kept by the language's entry (VantorScriptClock.h).
	tScriptTime m_Time;
};

// A callable script or native function that native code holds (handlers, timers,
// commands, callbacks). Its script class is the hub's `Function`.
class CFunction : public CBaseObject
{
public:
	explicit CFunction(CScripting* pScripting);
	// `pResult` may be null when the caller does not want the return value. False when
	// the call failed (the language has reported why).
	virtual bool Call(const CArguments& arguments, CReturnValue* pResult) = 0;

	CFunctionImpl* m_pFunctionImpl = nullptr;
};

// ARGUMENT_FUNCTION: a strong reference to a function handle, possibly null.
class CArgumentFunction : public CArgument
{
public:
	CArgumentFunction() : CArgument(ARGUMENT_FUNCTION) {}
	explicit CArgumentFunction(CFunction* pFunction) : CArgument(ARGUMENT_FUNCTION), m_pFunction(pFunction) {}

	CArgument* Clone() const override;
	CFunction* GetFunction() const { return m_pFunction; }
	void SetFunction(CFunction* pFunction) { m_pFunction = pFunction; }

private:
	Strong<CFunction> m_pFunction;
};

// The script-visible Stream: a byte stream plus an optional line reader. Scripts close
// it; one they drop while open is closed by the collector, with an error logged.
class CScriptStream : public CObjectValue<Strong<Stream>>
{
public:
	CScriptStream(ReflectedClass* pClass, Stream* pStream);
	~CScriptStream() override;

	Stream* GetStream() const { return m_Value; }
	bool IsClosed() const { return m_Value.IsNull(); }
	// False when already closed.
	bool Close();
	// The line reader over the stream, created on first use.
	CTextReader* GetLineReader();

private:
	AutoDelete<CTextReader> m_pLineReader;
};

class CScripting
{
public:
	static constexpr size_t MAX_VMS = 16;

	explicit CScripting(Context* pContext);
	~CScripting();
	CScripting(const CScripting&) = delete;
	CScripting& operator=(const CScripting&) = delete;

	// The CRC-32 of a VM's name ("Lua", "SpiderMonkey", "Squirrel"); case-sensitive.
	static uint32_t GetVMId(const char* name);

	// Takes ownership; false (after an assertion) when the table is full.
	bool AddVM(uint32_t id, CScriptingVM* pVM);
	CScriptingVM* GetVM(const char* name) const;
	CScriptingVM* GetVM(uint32_t id) const;
	size_t GetVMCount() const { return m_VMCount; }
	CScriptingVM* GetVMAt(size_t index) const { return index < m_VMCount ? m_rgVMs[index].m_pVM : nullptr; }

	// DefineClasses on every VM in table order; false at the first that fails.
	bool DefineAllClasses();
	void CollectGarbage();

	// The built-in API that is the same in every language.
	void RegisterFunctions();
	void RegisterSDLFunctions();

	Context* GetContext() const { return m_pContext; }
	ReflectedClass* GetFunctionClass() const { return m_pFunctionClass; }
	ReflectedClass* GetTextReaderClass() const { return m_pTextReaderClass; }

	ReflectedNamespace m_Global;
	ReflectedNamespace* m_pReflection = nullptr;
	ReflectedNamespace* m_pModule = nullptr;
	ReflectedClass* m_pFunctionClass = nullptr;
	ReflectedClass* m_pTextReaderClass = nullptr;
	CDefineHandlers m_Defines;
	CScriptingImpl* m_pInterface = nullptr;

	// A new module interface (count 1) for one module registration.
	CModuleInterfaceImpl* CreateModuleInterface();

private:
	struct tVM
	{
		uint32_t m_uId = 0;
		CScriptingVM* m_pVM = nullptr;
	};

	Context* m_pContext;
	size_t m_VMCount = 0;
	tVM m_rgVMs[MAX_VMS];
};

} // namespace Vantor3D
