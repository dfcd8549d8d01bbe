// The engine's text library: plan and SQL vocabulary, long strings,
// zero-terminated texts (the expression evaluator's buffers), character
// classes, character sets and bits, and the byte scrambling of older
// formats. Positions are 1-based; texts are Windows-1250 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rezezo {

// ---- Plan and SQL texts ----
std::string OptimizationLevelToStr(int Level);  // "" for an unknown level
std::string JoinTypeToStr(int JoinType);        // "" for an unknown type
std::string SetOperationToStr(int Operation);   // "" for none or unknown
// The SQL type of a typed expression node; Size counts a string's #0.
std::string FieldTypeToSQLStr(int Type, int SubType, int Size, int Scale);

// ---- Long strings ----
// Token := the part of Text before the first Delimiter and Text := the part
// after it; without a Delimiter, Token := Text and Text := "".
void CutFirstToken(std::string& Text, std::string_view Delimiter, std::string& Token);
// List := the parts of Text between delimiters; an empty part between two
// delimiters is kept, a delimiter at the very end adds nothing, and an
// empty Text gives an empty list.
void SplitToStringList(std::string Text, std::string_view Delimiter, std::vector<std::string>& List);
std::string PadLeft(std::string_view Text, std::size_t Width, char Ch);
std::string RepeatString(std::string_view Text, int Count);  // "" for Count <= 0
std::string CopyLeft(std::string_view Text, int Count);
std::string CopyLast(std::string_view Text, int Count);
std::string CopyMid(std::string_view Text, int Start, int Count);
int PosText(std::string_view Sub, std::string_view Text);  // 0 when absent
// The last position of Sub in Text, 0 when none; Length(Text) for an empty Sub.
int LastPos(std::string_view Sub, std::string_view Text);
std::string RemoveLineBreaks(std::string_view Text);
// Each doubled quote, scanning from the end, becomes one: only '"' when
// Quote is '"', only '\'' when Quote is '\'', both for any other Quote.
std::string UndoubleQuotes(char Quote, std::string_view Text);
template <class T>
void CopyList(const std::vector<T>& Source, std::vector<T>& Dest) {
    Dest.clear();
    Dest.reserve(Source.capacity());
    Dest.assign(Source.begin(), Source.end());
}

// ---- Zero-terminated texts ----
// Dest buffers are the caller's, sized for the result and its #0.
void PCharTrimLeft(char* S, char Ch);
void PCharTrimRight(char* S, char Ch);
void PCharTrim(char* S, char Ch);
// The first Count characters, at most the whole text; none for Count <= 0.
void PCharLeft(const char* S, int Count, char* Dest);
// The last Count characters, at most the whole text; none for Count <= 0.
void PCharRight(const char* S, int Count, char* Dest);
// S exactly Count times; an empty text for Count <= 0.
void PCharRepeat(const char* S, int Count, char* Dest);
// 1-based position of the first Sub in S, 0 when absent; an empty Sub is
// never found.
int PCharPos(const char* Sub, const char* S);
// Non-overlapping occurrences of Sub, searching on after each; 0 for an
// empty Sub.
int PCharOccurs(const char* Sub, const char* S);
// Length of S once every Old is replaced by New.
int PCharReplacedLength(const char* Old, const char* New, const char* S);
// Dest := S with every non-overlapping Old, from the left, replaced by New;
// a plain copy when Old is empty or equals New.
void PCharReplaceAll(const char* Old, const char* New, const char* S, char* Dest);

// ---- Character classes ----
bool IsIdentStartChar(char C);  // A-Z, a-z, "_" and 128..254
bool IsDigitChar(char C);
bool IsIdentChar(char C);
bool IsIdentSymbolChar(char C);  // ! $ @
bool IsOperatorChar(char C);     // * + , - . / : ; < = > \ `

// ---- Character sets and bits ----
// 256 bits: character n is bit n mod 8 of byte n div 8.
using TCharSet = std::array<std::uint8_t, 32>;
bool InCharSet(const TCharSet& Set, char C);
TCharSet StringToCharSet(std::string_view Text);
// The members 1..255 in ascending order; #0 is never written.
std::string CharSetToString(const TCharSet& Set);
// Bit (Bit mod 32) of Value.
bool IsBitSet(std::uint32_t Value, std::uint32_t Bit);
void AssignBit(std::uint32_t& Value, std::uint32_t Bit, bool On);

// ---- Older formats ----
// XOR scrambling; the same call with the same seeds restores the bytes.
// Nothing happens when the low 16 bits of Length are 0, which older
// formats rely on for whole multiples of 65,536.
void ScrambleBuffer(void* Buffer, std::uint32_t Length, std::uint8_t Seed1, std::uint8_t Seed2);

}  // namespace rezezo
