// The effect catalogue. Captions 13, 14 and 19 keep their traditional characters, as their clips do.
#include "board/catalogue.h"

const EffectEntry kEffectCatalogue[24] = {
    {1, "群众笑声"},   {2, "激烈掌声"},   {4, "尖叫声"},     {5, "欢呼掌声"},   {6, "轻微掌声"},
    {7, "Zemrick笑声"}, {8, "狗叫声"},     {9, "狼叫声"},     {10, "牛叫声"},    {11, "电话占线"},
    {12, "精神病热线"}, {13, "馬叫声"},    {14, "獅子叫声"},  {15, "婴儿笑声"},  {16, "爱情宣言"},
    {17, "鞭打男人"},   {18, "乌鸦飞过"},  {19, "布谷鳥"},    {20, "电话埋汰"},  {21, "我让你抬杠"},
    {22, "等咱有了孩儿"}, {23, "贱笑声"},  {24, "英文正数"},  {25, "放屁"},
};

const char* EffectCaption(int number) {
  for (const EffectEntry& entry : kEffectCatalogue) {
    if (entry.number == number) return entry.caption;
  }
  return "";
}
