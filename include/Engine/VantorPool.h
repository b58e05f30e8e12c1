// Fixed-size slot allocator and a bump page allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vantor3D
{

class Pool
{
public:
	Pool() = default;
	~Pool();
	Pool(const Pool&) = delete;
	Pool& operator=(const Pool&) = delete;

	bool Initialise(size_t slotSize, size_t count);
	// Takes as many consecutive slots as `size` needs; null when none are free.
	void* New(size_t size);
	void Delete(void* p);
	// True when p lies inside the block on a slot boundary.
	bool Exists(const void* p) const;
	size_t IndexOf(const void* p) const;
	void* GetAt(size_t index) const;
	void* operator[](size_t index) const { return GetAt(index); }
	bool IsUsedAt(size_t index) const;
	bool IsFull() const { return m_uUsed >= m_uCapacity; }
	size_t GetMaxCount() const { return m_uCapacity; }
	size_t GetUsedCount() const { return m_uUsed; }
	size_t GetSlotSize() const { return m_uSlotSize; }
	// Growing moves the block, so it is refused while any slot is in use.
	bool Grow();
	bool Reserve(size_t count);
	bool Resize(size_t count);
	// Marks every slot free without touching what lived there.
	void Flush();
	// Frees the block.
	void Clear();
	// Hands this pool's block and state to `target`, leaving this pool empty.
	void Move(Pool* target);

private:
	struct tSlot
	{
		uint16_t m_usInUse;
		uint16_t m_usRunLength;
	};

	size_t m_uSlotSize = 0;
	size_t m_uCapacity = 0;
	size_t m_uUsed = 0;
	std::vector<tSlot> m_Slots;
	uint8_t* m_pBlock = nullptr;
	ptrdiff_t m_iLowestFree = -1;
};

class PagedMemoryPool
{
public:
	PagedMemoryPool() = default;
	~PagedMemoryPool();
	PagedMemoryPool(const PagedMemoryPool&) = delete;
	PagedMemoryPool& operator=(const PagedMemoryPool&) = delete;

	bool Initialise(size_t size);
	// 16-byte aligned bump allocation; null when the page is exhausted.
	void* Alloc(size_t size);
	void Reset() { m_uUsed = 0; }
	void* GetMemory() const { return m_pMemory; }
	size_t GetUsedMemory() const { return m_uUsed; }
	size_t GetFreeMemory() const { return m_uSize - m_uUsed; }
	size_t GetMaxMemory() const { return m_uSize; }

private:
	uint8_t* m_pMemory = nullptr;
	size_t m_uSize = 0;
	size_t m_uUsed = 0;
};

} // namespace Vantor3D
