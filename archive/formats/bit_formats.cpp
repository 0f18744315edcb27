#include "archive/formats/bit_formats.h"

namespace arc {

using namespace BitFormats;

// Built before any other static object of the module (its bootstrap among
// them) and so released after all of them.
__attribute__((init_priority(1000))) const std::unordered_map<std::u16string, FormatRef> extensionTable = {
    {u"7z", SevenZip},     {u"ar", Ar},          {u"arj", Arj},         {u"bz2", BZip2},
    {u"bzip2", BZip2},     {u"tbz2", BZip2},     {u"tbz", BZip2},       {u"cab", Cab},
    {u"chm", Chm},         {u"chi", Chm},        {u"cpio", Cpio},       {u"cramfs", CramFs},
    {u"deb", Ar},          {u"dmg", Dmg},        {u"dll", Pe},          {u"exe", Pe},
    {u"dylib", MachO},     {u"ext", Ext},        {u"ext2", Ext},        {u"ext3", Ext},
    {u"ext4", Ext},        {u"fat", Fat},        {u"flv", Flv},         {u"gpt", Gpt},
    {u"gz", GZip},         {u"gzip", GZip},      {u"tgz", GZip},        {u"hfs", Hfs},
    {u"hfsx", Hfs},        {u"hxs", Hxs},        {u"ihex", IHex},       {u"lzh", Lzh},
    {u"lha", Lzh},         {u"lzma", Lzma},      {u"lzma86", Lzma86},   {u"mbr", Mbr},
    {u"msi", Compound},    {u"doc", Compound},   {u"xls", Compound},    {u"ppt", Compound},
    {u"msg", Compound},    {u"mslz", Mslz},      {u"mub", Mub},         {u"nsis", Nsis},
    {u"ntfs", Ntfs},       {u"obj", Coff},       {u"pmd", Ppmd},        {u"qcow", QCow},
    {u"qcow2", QCow},      {u"qcow2c", QCow},    {u"rpm", Rpm},         {u"squashfs", SquashFs},
    {u"001", Split},       {u"tar", Tar},        {u"te", Te},           {u"udf", Udf},
    {u"scap", UefiCapsule}, {u"uefif", UefiFile}, {u"vdi", Vdi},        {u"vhd", Vhd},
    {u"vmdk", Vmdk},       {u"wim", Wim},        {u"swm", Wim},         {u"xar", Xar},
    {u"pkg", Xar},         {u"xz", Xz},          {u"txz", Xz},          {u"z", Z},
    {u"taz", Z},           {u"apm", Apm},        {u"zip", Zip},         {u"zipx", Zip},
    {u"jar", Zip},         {u"xpi", Zip},        {u"odt", Zip},         {u"ods", Zip},
    {u"odp", Zip},         {u"docx", Zip},       {u"xlsx", Zip},        {u"pptx", Zip},
    {u"epub", Zip},        {u"zst", Zstd},       {u"tzst", Zstd},       {u"lz4", Lz4},
    {u"lz", Lzip},          {u"vhdx", Vhdx},
};

}  // namespace arc
