function gen(n) { for (local i = 0; i < n; i++) yield i * i; return -1; }
local g = gen(4);
foreach (v in g) print(v + " ");
local th = newthread(function(a) { local b = suspend(a + 1); return b * 2; });
print(th.call(1) + " " + th.wakeup(10) + " " + th.getstatus() + "\n");
local arr = [5, 3, 9, 1].map(@(v) v * 2).filter(@(i, v) v > 4);
arr.sort(@(a, b) b <=> a);
print(arr.reduce(@(a, b) a + b) + "\n");
enum Color { Red, Green = 5, Blue }
const LIMIT = 3;
switch (Color.Blue) { case 6: print("six\n"); break; default: print("other\n"); }
local s = "hello"; print(s.slice(1, -1).toupper() + s.find("l") + "\n");
