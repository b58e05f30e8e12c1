// Built-in methods of numbers, strings, tables and arrays.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "SqNative.h"

namespace Squirrel
{

// Shared by every delegate table below as "tostring"; the receiver is always argument 0, and the
// VM's own conversion produces the text.
static SqResult ObjToString(CSqVM* pVM)
{
	return Return(pVM, pVM->ToStringValue(Arg(pVM, 0)));
}

// Registered with a null type mask in every table, so any receiver can be wrapped in a weak
// reference.
static SqResult ObjWeakRef(CSqVM* pVM)
{
	return Return(pVM, MakeWeakRef(Arg(pVM, 0)));
}

// ---- numbers ------------------------------------------------------------------------------

static SqResult NumToInteger(CSqVM* pVM)
{
	const SqValue& v = Arg(pVM, 0);
	// Bools are mapped by hand before ToInteger is used, so true.tointeger() gives 1 and false
	// gives 0.
	return Return(pVM, SqValue::Integer(v.m_Type == eType::Bool ? (v.m_bValue ? 1 : 0) : v.ToInteger()));
}

static SqResult NumToFloat(CSqVM* pVM)
{
	const SqValue& v = Arg(pVM, 0);
	return Return(pVM, SqValue::Float(v.m_Type == eType::Bool ? (v.m_bValue ? 1.0f : 0.0f) : v.ToFloat()));
}

static SqResult NumToChar(CSqVM* pVM)
{
	const SqValue& v = Arg(pVM, 0);
	// The integer is narrowed to a single char, so only its low byte survives: 321 becomes 65, the
	// same as 65 itself.
	char c = static_cast<char>(v.m_Type == eType::Bool ? (v.m_bValue ? 1 : 0) : v.ToInteger());
	return Return(pVM, pVM->m_pShared->String(&c, 1));
}

// Each entry gives the script name, the native function, a parameter count and a type mask string;
// the all-null entry ends the list. Negative counts appear on the methods that read optional
// arguments.
static const tSqRegFunction NUMBER_FUNCTIONS[] = {
	{"tointeger", NumToInteger, 1, "n|b"},
	{"tofloat", NumToFloat, 1, "n|b"},
	{"tostring", ObjToString, 1, "."},
	{"tochar", NumToChar, 1, "n|b"},
	{"weakref", ObjWeakRef, 1, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// ---- strings ------------------------------------------------------------------------------

static CSqString* Self(CSqVM* pVM)
{
	// Relies on the "s" mask on argument 0, since As<CSqString>() is used without a type test.
	return Arg(pVM, 0).As<CSqString>();
}

// The float path is taken when a float is requested, or when the text has a '.' or, for bases up
// to 13, an 'e'/'E'. Only the integer path uses the base. Parsing stops at the first character it
// cannot use, so "12abc" gives 12, and it fails only when no character is consumed. Example: "1e3"
// in base 10 goes through strtod, giving the integer 1000; "1e" in base 16 skips the exponent test
// and strtoll gives 30.
static bool ParseNumber(const char* pText, int64_t base, bool wantFloat, SqValue& out)
{
	bool hasDot = strchr(pText, '.') != nullptr;
	// In base 15 and above 'e' is a digit, so the exponent test is limited to small bases.
	bool hasExp = base <= 13 && (strchr(pText, 'e') || strchr(pText, 'E'));
	if (wantFloat || hasDot || hasExp)
	{
		char* pEnd;
		double d = strtod(pText, &pEnd);
		if (pEnd == pText)
			return false;
		if (wantFloat)
			out = SqValue::Float(static_cast<float>(d));
		else
		{
			// The value passes through float before it becomes an integer, so only float precision
			// survives: "16777217.0" yields 16777216.
			float f = static_cast<float>(d);
			out = SqValue::Integer(SqValue::FloatToInteger(f));
		}
		return true;
	}
	// Only the integer path checks the base range; a bad base with a '.' in the text still parses
	// as decimal.
	if (base < 2 || base > 36)
		return false;
	char* pEnd;
	errno = 0;
	// strtoll accepts leading whitespace and a sign, and in base 16 an optional "0x" prefix.
	long long value = strtoll(pText, &pEnd, static_cast<int>(base));
	if (pEnd == pText)
		return false;
	out = SqValue::Integer(value);
	return true;
}

static SqResult StrLen(CSqVM* pVM)
{
	// The length is in bytes, taken from m_uiLength and not by scanning for a terminator.
	return Return(pVM, SqValue::Integer(static_cast<int64_t>(Self(pVM)->m_uiLength)));
}

static SqResult StrToInteger(CSqVM* pVM)
{
	// The base is optional and defaults to 10.
	int64_t base = ArgCount(pVM) > 1 ? Arg(pVM, 1).ToInteger() : 10;
	SqValue out;
	if (!ParseNumber(Self(pVM)->Data(), base, false, out))
		pVM->ThrowText("cannot convert the string");
	return Return(pVM, out);
}

static SqResult StrToFloat(CSqVM* pVM)
{
	SqValue out;
	// Always parses base 10 as a float, so the base and exponent tests inside ParseNumber do not
	// matter here.
	if (!ParseNumber(Self(pVM)->Data(), 10, true, out))
		pVM->ThrowText("cannot convert the string");
	return Return(pVM, out);
}

// Shared by string and array slicing and by the case changers. start defaults to 0; end defaults
// to length, and a null end also means length. Negative values count from the end. The order check
// runs before the range check, so for length 5: slice(-3) gives 2..5, slice(1,-1) gives 1..4,
// slice(4,2) fails with "wrong indexes", and slice(-7) fails as out of range. start == end ==
// length is allowed and yields an empty result.
static void SliceRange(CSqVM* pVM, int64_t length, int64_t& start, int64_t& end)
{
	start = ArgCount(pVM) > 1 ? Arg(pVM, 1).ToInteger() : 0;
	end = ArgCount(pVM) > 2 && !Arg(pVM, 2).IsNull() ? Arg(pVM, 2).ToInteger() : length;
	if (start < 0)
		start += length;
	if (end < 0)
		end += length;
	if (end < start)
		pVM->ThrowText("wrong indexes");
	if (start < 0 || end > length)
		pVM->ThrowText("slice out of range");
}

static SqResult StrSlice(CSqVM* pVM)
{
	CSqString* pString = Self(pVM);
	int64_t start, end;
	SliceRange(pVM, static_cast<int64_t>(pString->m_uiLength), start, end);
	// Copies end - start bytes from offset start into a new shared string.
	return Return(pVM, pVM->m_pShared->String(pString->Data() + start, static_cast<size_t>(end - start)));
}

static SqResult StrFind(CSqVM* pVM)
{
	CSqString* pString = Self(pVM);
	// The start offset is optional. An offset outside 0..length-1 returns no value, which includes
	// any search in an empty string.
	int64_t start = ArgCount(pVM) > 2 ? Arg(pVM, 2).ToInteger() : 0;
	int64_t length = static_cast<int64_t>(pString->m_uiLength);
	if (start < 0 || start >= length)
		return 0;
	// strstr compares NUL-terminated text, so both the receiver and the needle are searched only
	// up to their first zero byte.
	const char* pFound = strstr(pString->Data() + start, Arg(pVM, 1).As<CSqString>()->Data());
	if (!pFound)
		return 0;
	// The result is the offset from the beginning of the whole string, not from start.
	return Return(pVM, SqValue::Integer(pFound - pString->Data()));
}

// The range arguments are read only when at least one is passed; otherwise the whole string is
// converted. Bytes outside start..end are copied unchanged. Each byte is cast to unsigned char
// before toupper/tolower so that high bytes stay in the range those functions accept.
static SqResult ChangeCase(CSqVM* pVM, bool upper)
{
	CSqString* pString = Self(pVM);
	int64_t length = static_cast<int64_t>(pString->m_uiLength);
	int64_t start = 0, end = length;
	if (ArgCount(pVM) > 1)
		SliceRange(pVM, length, start, end);
	std::string text(pString->Data(), pString->m_uiLength);
	for (int64_t i = start; i < end; ++i)
		text[i] = static_cast<char>(upper ? toupper(static_cast<unsigned char>(text[i])) : tolower(static_cast<unsigned char>(text[i])));
	return Return(pVM, pVM->m_pShared->String(text));
}

static SqResult StrToLower(CSqVM* pVM)
{
	return ChangeCase(pVM, false);
}

static SqResult StrToUpper(CSqVM* pVM)
{
	return ChangeCase(pVM, true);
}

static const tSqRegFunction STRING_FUNCTIONS[] = {
	{"len", StrLen, 1, "s"},
	{"tointeger", StrToInteger, -1, "sn"},
	{"tofloat", StrToFloat, 1, "s"},
	{"tostring", ObjToString, 1, "."},
	{"slice", StrSlice, -1, "s n n|o"},
	{"find", StrFind, -2, "s s n"},
	{"tolower", StrToLower, -1, "s n n"},
	{"toupper", StrToUpper, -1, "s n n"},
	{"weakref", ObjWeakRef, 1, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// ---- tables -------------------------------------------------------------------------------

static CSqTable* SelfTable(CSqVM* pVM)
{
	return Arg(pVM, 0).As<CSqTable>();
}

static SqResult TableLen(CSqVM* pVM)
{
	// Count() is the number of stored slots, not the node capacity that keys() and values() walk.
	return Return(pVM, SqValue::Integer(static_cast<int64_t>(SelfTable(pVM)->Count())));
}

static SqResult TableRawGet(CSqVM* pVM)
{
	SqValue out;
	// A missing key raises an error instead of returning null.
	if (!SelfTable(pVM)->Get(Arg(pVM, 1), out))
		pVM->ThrowText("the index doesn't exist");
	return Return(pVM, out);
}

static SqResult TableRawSet(CSqVM* pVM)
{
	// Null keys are rejected; the table itself is returned so calls can be chained.
	if (Arg(pVM, 1).IsNull())
		pVM->ThrowText("null cannot be used as index");
	SelfTable(pVM)->NewSlot(Arg(pVM, 1), Arg(pVM, 2));
	return ReturnThis(pVM);
}

static SqResult TableRawDelete(CSqVM* pVM)
{
	// The old value is read before Remove. A missing key returns no value rather than raising an
	// error.
	SqValue old;
	if (!SelfTable(pVM)->Get(Arg(pVM, 1), old))
		return 0;
	SelfTable(pVM)->Remove(Arg(pVM, 1));
	return Return(pVM, old);
}

static SqResult TableRawIn(CSqVM* pVM)
{
	return Return(pVM, SqValue::Bool(SelfTable(pVM)->Find(Arg(pVM, 1)) != nullptr));
}

static SqResult TableClear(CSqVM* pVM)
{
	SelfTable(pVM)->Clear();
	return ReturnThis(pVM);
}

static SqResult TableSetDelegate(CSqVM* pVM)
{
	const SqValue& delegate = Arg(pVM, 1);
	CSqTable* pTable = SelfTable(pVM);
	// Walks the chain from the proposed delegate through each table's own delegate until a
	// non-table link. Meeting the receiver would create a loop. For example, a.setdelegate(a)
	// fails at the first step, and a.setdelegate(b) fails when b's delegate is a. A null delegate
	// ends the walk at once, so null always clears.
	for (const SqValue* p = &delegate; p->m_Type == eType::Table; p = &p->As<CSqTable>()->m_Delegate)
		if (p->As<CSqTable>() == pTable)
			pVM->ThrowText("delegate cycle");
	pTable->m_Delegate = delegate;
	return ReturnThis(pVM);
}

static SqResult TableGetDelegate(CSqVM* pVM)
{
	return Return(pVM, SelfTable(pVM)->m_Delegate);
}

static SqResult TableKeysOrValues(CSqVM* pVM, bool keys)
{
	CSqTable* pTable = SelfTable(pVM);
	CSqArray* pArray = new CSqArray(pVM->m_pShared);
	// The holder owns the new array while it is filled. Every node up to Capacity() is visited,
	// empty nodes have null keys, and the order follows the node layout rather than insertion
	// order.
	SqValue holder(pArray);
	for (size_t i = 0; i < pTable->Capacity(); ++i)
		if (!pTable->Nodes()[i].key.IsNull())
			pArray->m_Values.push_back(keys ? pTable->Nodes()[i].key : pTable->Nodes()[i].value);
	return Return(pVM, holder);
}

static SqResult TableKeys(CSqVM* pVM)
{
	return TableKeysOrValues(pVM, true);
}

static SqResult TableValues(CSqVM* pVM)
{
	return TableKeysOrValues(pVM, false);
}

static SqResult TableFilterMap(CSqVM* pVM, bool filter)
{
	SqValue self = Arg(pVM, 0), function = Arg(pVM, 1);
	CSqTable* pTable = self.As<CSqTable>();
	// The slots are copied out first, so the callback may change the table without disturbing this
	// iteration.
	std::vector<std::pair<SqValue, SqValue>> slots;
	for (size_t i = 0; i < pTable->Capacity(); ++i)
		if (!pTable->Nodes()[i].key.IsNull())
			slots.emplace_back(pTable->Nodes()[i].key, pTable->Nodes()[i].value);
	SqValue result = filter ? SqValue(new CSqTable(pVM->m_pShared)) : SqValue(new CSqArray(pVM->m_pShared));
	for (auto& slot : slots)
	{
		// The callback gets the table as this and (key, value). filter copies a slot into the new
		// table unless the result is false; map pushes each result into an array in slot order.
		SqValue r = CallWith(pVM, function, self, {slot.first, slot.second});
		if (filter)
		{
			if (!IsFalse(r))
				result.As<CSqTable>()->NewSlot(slot.first, slot.second);
		}
		else
			result.As<CSqArray>()->m_Values.push_back(r);
	}
	return Return(pVM, result);
}

static SqResult TableFilter(CSqVM* pVM)
{
	return TableFilterMap(pVM, true);
}

static SqResult TableMap(CSqVM* pVM)
{
	return TableFilterMap(pVM, false);
}

static const tSqRegFunction TABLE_FUNCTIONS[] = {
	{"len", TableLen, 1, "t"},
	{"rawget", TableRawGet, 2, "t"},
	{"rawset", TableRawSet, 3, "t"},
	{"rawdelete", TableRawDelete, 2, "t"},
	{"rawin", TableRawIn, 2, "t"},
	{"clear", TableClear, 1, "t"},
	{"setdelegate", TableSetDelegate, 2, "t t|o"},
	{"getdelegate", TableGetDelegate, 1, "t"},
	{"keys", TableKeys, 1, "t"},
	{"values", TableValues, 1, "t"},
	{"filter", TableFilter, 2, "t c"},
	{"map", TableMap, 2, "t c"},
	{"tostring", ObjToString, 1, "."},
	{"weakref", ObjWeakRef, 1, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

// ---- arrays -------------------------------------------------------------------------------

static std::vector<SqValue>& Values(CSqVM* pVM)
{
	return Arg(pVM, 0).As<CSqArray>()->m_Values;
}

static SqResult ArrayLen(CSqVM* pVM)
{
	return Return(pVM, SqValue::Integer(static_cast<int64_t>(Values(pVM).size())));
}

static SqResult ArrayAppend(CSqVM* pVM)
{
	Arg(pVM, 0).As<CSqArray>()->Append(Arg(pVM, 1));
	return ReturnThis(pVM);
}

static SqResult ArrayExtend(CSqVM* pVM)
{
	// The other array is copied before inserting, so a.extend(a) on [1,2] gives [1,2,1,2].
	// Exceeding MAX_SIZE raises std::bad_alloc rather than a script error.
	std::vector<SqValue> other = Arg(pVM, 1).As<CSqArray>()->m_Values;
	if (Values(pVM).size() + other.size() > CSqArray::MAX_SIZE)
		throw std::bad_alloc();
	Values(pVM).insert(Values(pVM).end(), other.begin(), other.end());
	return ReturnThis(pVM);
}

static SqResult ArrayPop(CSqVM* pVM)
{
	std::vector<SqValue>& values = Values(pVM);
	if (values.empty())
		pVM->ThrowText("empty array");
	// The value is moved out before pop_back destroys the slot.
	SqValue last = std::move(values.back());
	values.pop_back();
	return Return(pVM, last);
}

static SqResult ArrayTop(CSqVM* pVM)
{
	std::vector<SqValue>& values = Values(pVM);
	if (values.empty())
		pVM->ThrowText("top() on a empty array");
	return Return(pVM, values.back());
}

static SqResult ArrayInsert(CSqVM* pVM)
{
	std::vector<SqValue>& values = Values(pVM);
	int64_t index = Arg(pVM, 1).ToInteger();
	// The index may equal the size, which inserts at the end: a size of 3 accepts 0 to 3.
	if (index < 0 || index > static_cast<int64_t>(values.size()))
		pVM->ThrowText("index out of range");
	values.insert(values.begin() + index, Arg(pVM, 2));
	return ReturnThis(pVM);
}

static SqResult ArrayRemove(CSqVM* pVM)
{
	std::vector<SqValue>& values = Values(pVM);
	// Unlike insert, remove checks the argument type itself, and the index must be below the size.
	if (!Arg(pVM, 1).IsNumber())
		pVM->ThrowText("wrong type");
	int64_t index = Arg(pVM, 1).ToInteger();
	if (index < 0 || index >= static_cast<int64_t>(values.size()))
		pVM->ThrowText("idx out of range");
	SqValue removed = std::move(values[index]);
	values.erase(values.begin() + index);
	return Return(pVM, removed);
}

static SqResult ArrayResize(CSqVM* pVM)
{
	int64_t size = Arg(pVM, 1).ToInteger();
	if (size < 0)
		pVM->ThrowText("resizing to negative length");
	if (size > static_cast<int64_t>(CSqArray::MAX_SIZE))
		pVM->ThrowText("not enough memory");
	// The fill value defaults to null and is used only for new slots. Shrinking drops the tail.
	SqValue fill = ArgCount(pVM) > 2 ? Arg(pVM, 2) : SqValue();
	Values(pVM).resize(static_cast<size_t>(size), fill);
	return ReturnThis(pVM);
}

static SqResult ArrayReverse(CSqVM* pVM)
{
	std::vector<SqValue>& values = Values(pVM);
	std::reverse(values.begin(), values.end());
	return ReturnThis(pVM);
}

static SqResult ArrayClear(CSqVM* pVM)
{
	// Swapping into a local empties the array first, and the old elements are released only when
	// the local goes away.
	std::vector<SqValue> old;
	old.swap(Values(pVM));
	return ReturnThis(pVM);
}

static SqResult ArraySlice(CSqVM* pVM)
{
	std::vector<SqValue>& values = Values(pVM);
	int64_t start, end;
	SliceRange(pVM, static_cast<int64_t>(values.size()), start, end);
	CSqArray* pArray = new CSqArray(pVM->m_pShared);
	SqValue holder(pArray);
	pArray->m_Values.assign(values.begin() + start, values.begin() + end);
	return Return(pVM, holder);
}

// Tells map/apply how many arguments to pass. A script closure without varargs gives m_iParams -
// 1; varargs closures and every other callable give 3.
static int64_t DeclaredParams(const SqValue& function)
{
	if (function.m_Type == eType::Closure)
	{
		CSqFuncProto* pProto = function.As<CSqClosure>()->Proto();
		return pProto->m_bVarargs ? 3 : pProto->m_iParams - 1;
	}
	return 3;
}

// With 1 or fewer it passes (value), with 2 it passes (value, index), and otherwise (value, index,
// array). For example, 3 from DeclaredParams adds the array itself.
static SqValue CallElement(CSqVM* pVM, const SqValue& function, const SqValue& self, const SqValue& value, int64_t index, int64_t params)
{
	if (params <= 1)
		return CallWith(pVM, function, self, {value});
	if (params == 2)
		return CallWith(pVM, function, self, {value, SqValue::Integer(index)});
	return CallWith(pVM, function, self, {value, SqValue::Integer(index), self});
}

static SqResult ArrayMapApply(CSqVM* pVM, bool inPlace)
{
	SqValue self = Arg(pVM, 0), function = Arg(pVM, 1);
	int64_t params = DeclaredParams(function);
	// map and apply work on a snapshot and collect the results separately. apply swaps them in
	// only after every call returns, so an error partway leaves the array untouched.
	std::vector<SqValue> source = self.As<CSqArray>()->m_Values;
	std::vector<SqValue> results;
	results.reserve(source.size());
	for (size_t i = 0; i < source.size(); ++i)
		results.push_back(CallElement(pVM, function, self, source[i], static_cast<int64_t>(i), params));
	if (inPlace)
	{
		self.As<CSqArray>()->m_Values.swap(results);
		return ReturnThis(pVM);
	}
	CSqArray* pArray = new CSqArray(pVM->m_pShared);
	SqValue holder(pArray);
	pArray->m_Values.swap(results);
	return Return(pVM, holder);
}

static SqResult ArrayMap(CSqVM* pVM)
{
	return ArrayMapApply(pVM, false);
}

static SqResult ArrayApply(CSqVM* pVM)
{
	return ArrayMapApply(pVM, true);
}

static SqResult ArrayReduce(CSqVM* pVM)
{
	SqValue self = Arg(pVM, 0), function = Arg(pVM, 1);
	std::vector<SqValue> source = self.As<CSqArray>()->m_Values;
	size_t first = 0;
	SqValue acc;
	// With an initial value every element is folded. Without one the first element seeds the
	// accumulator, and an empty array returns no value. For [1,2,3] with addition: acc 1, then 3,
	// then 6.
	if (ArgCount(pVM) > 2)
		acc = Arg(pVM, 2);
	else
	{
		if (source.empty())
			return 0;
		acc = source[0];
		first = 1;
	}
	for (size_t i = first; i < source.size(); ++i)
		acc = CallWith(pVM, function, self, {acc, source[i]});
	return Return(pVM, acc);
}

static SqResult ArrayFilter(CSqVM* pVM)
{
	SqValue self = Arg(pVM, 0), function = Arg(pVM, 1);
	std::vector<SqValue> source = self.As<CSqArray>()->m_Values;
	CSqArray* pArray = new CSqArray(pVM->m_pShared);
	SqValue holder(pArray);
	for (size_t i = 0; i < source.size(); ++i)
		if (!IsFalse(CallWith(pVM, function, self, {SqValue::Integer(static_cast<int64_t>(i)), source[i]})))
			pArray->m_Values.push_back(source[i]);
	return Return(pVM, holder);
}

static SqResult ArrayFind(CSqVM* pVM)
{
	std::vector<SqValue>& values = Values(pVM);
	for (size_t i = 0; i < values.size(); ++i)
		if (CSqVM::Equal(values[i], Arg(pVM, 1)))
			return Return(pVM, SqValue::Integer(static_cast<int64_t>(i)));
	return 0;
}

// Heap sort exactly as the reference does it, so that ties come out in its order.
namespace
{

// The state of one sort: array keeps the receiver referenced, function is null for the default
// ordering, and size is the length recorded at the start so that resizing can be detected.
struct tSorter
{
	CSqVM* pVM;
	SqValue array;
	SqValue function;
	size_t size;

	// The vector is fetched again on every use, since the compare callback runs script code
	// between accesses.
	std::vector<SqValue>& V() { return array.As<CSqArray>()->m_Values; }

	// Positive means a sorts after b. A custom function is called with the root table as this and
	// (a, b). A non-string error is replaced by a generic message, and a string error is rethrown
	// as is. A bool result maps to 1/0, so false counts as equal.
	int64_t Compare(const SqValue& a, const SqValue& b)
	{
		if (function.IsNull())
			return pVM->Compare(a, b);
		SqValue r;
		try
		{
			r = CallWith(pVM, function, pVM->m_RootTable, {a, b});
		}
		catch (CSqException&)
		{
			if (pVM->m_LastError.m_Type != eType::String)
				pVM->ThrowText("compare func failed");
			throw;
		}
		if (V().size() != size)
			pVM->ThrowText("array resized during sort operation");
		if (r.m_Type == eType::Bool)
			return r.m_bValue ? 1 : 0;
		if (!r.IsNumber())
			pVM->ThrowText("numeric value expected as return value of the compare function");
		return r.ToInteger();
	}

	// Children of root are root*2 and root*2+1, so for root 0 the first child is root itself. The
	// larger child is chosen, and a tie goes to the right one. Values are copied into locals
	// before each Compare because the callback may touch the array. A comparator that calls an
	// element smaller than itself hits the child == root error.
	void SiftDown(size_t root, size_t bottom)
	{
		while (root * 2 <= bottom)
		{
			size_t child;
			if (root * 2 == bottom)
				child = root * 2;
			else
			{
				SqValue a = V()[root * 2], b = V()[root * 2 + 1];
				child = Compare(a, b) > 0 ? root * 2 : root * 2 + 1;
			}
			SqValue r = V()[root], c = V()[child];
			if (Compare(r, c) < 0)
			{
				if (child == root)
					pVM->ThrowText("inconsistent compare function");
				std::swap(V()[root], V()[child]);
				root = child;
			}
			else
				return;
		}
	}
};

} // namespace

static SqResult ArraySort(CSqVM* pVM)
{
	// The compare function is optional; without it the VM's default ordering is used.
	tSorter sorter{pVM, Arg(pVM, 0), ArgCount(pVM) > 1 ? Arg(pVM, 1) : SqValue(), Values(pVM).size()};
	size_t n = sorter.size;
	if (n > 1)
	{
		// Builds a max-heap by sifting from n/2 down to 0, then swaps the maximum to position i
		// and sifts the shrinking prefix 0..i-1. For n = 3: sift 1 and 0, then swap 0 and 2, sift
		// to bottom 1, then swap 0 and 1. The loop ends when i reaches 0.
		for (int64_t i = static_cast<int64_t>(n / 2); i >= 0; --i)
			sorter.SiftDown(static_cast<size_t>(i), n - 1);
		for (size_t i = n - 1; i >= 1; --i)
		{
			std::swap(sorter.V()[0], sorter.V()[i]);
			sorter.SiftDown(0, i - 1);
		}
	}
	return ReturnThis(pVM);
}

// "push" is an alias of "append".
static const tSqRegFunction ARRAY_FUNCTIONS[] = {
	{"len", ArrayLen, 1, "a"},
	{"append", ArrayAppend, 2, "a"},
	{"push", ArrayAppend, 2, "a"},
	{"extend", ArrayExtend, 2, "aa"},
	{"pop", ArrayPop, 1, "a"},
	{"top", ArrayTop, 1, "a"},
	{"insert", ArrayInsert, 3, "an"},
	{"remove", ArrayRemove, 2, "a"},
	{"resize", ArrayResize, -2, "an"},
	{"reverse", ArrayReverse, 1, "a"},
	{"sort", ArraySort, -1, "ac"},
	{"slice", ArraySlice, -1, "a n n|o"},
	{"clear", ArrayClear, 1, "a"},
	{"map", ArrayMap, 2, "ac"},
	{"apply", ArrayApply, 2, "ac"},
	{"reduce", ArrayReduce, -2, "ac"},
	{"filter", ArrayFilter, 2, "ac"},
	{"find", ArrayFind, 2, "a."},
	{"tostring", ObjToString, 1, "."},
	{"weakref", ObjWeakRef, 1, nullptr},
	{nullptr, nullptr, 0, nullptr},
};

static SqValue MakeDelegate(CSqVM* pVM, const tSqRegFunction* pFunctions)
{
	CSqTable* pTable = new CSqTable(pVM->m_pShared);
	// The holder owns the table while RegisterFunctions fills it.
	SqValue holder(pTable);
	RegisterFunctions(pVM, pTable, pFunctions);
	return holder;
}

// Each call replaces the four number, string, table and array delegates in the shared state.
void CreateValueDelegates(CSqVM* pVM)
{
	CSqShared* pShared = pVM->m_pShared;
	pShared->m_NumberDelegate = MakeDelegate(pVM, NUMBER_FUNCTIONS);
	pShared->m_StringDelegate = MakeDelegate(pVM, STRING_FUNCTIONS);
	pShared->m_TableDelegate = MakeDelegate(pVM, TABLE_FUNCTIONS);
	pShared->m_ArrayDelegate = MakeDelegate(pVM, ARRAY_FUNCTIONS);
}

// A non-static wrapper so the second file can build its tables with the same helper.
SqValue MakeDelegateTable(CSqVM* pVM, const tSqRegFunction* pFunctions)
{
	return MakeDelegate(pVM, pFunctions);
}

} // namespace Squirrel
