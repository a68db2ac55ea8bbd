#pragma once
// Ids of the library's string table (in CSheetModel.cpp).
enum : unsigned
{
    IDS_FILTER_XMI = 12049,
    IDS_FILTER_XMD = 12050,
    IDS_BAUD = 12051,
    IDS_PARITY = 12052,
    IDS_FILTER_XJH = 12053,
    IDS_SETTINGS = 12055,
};
