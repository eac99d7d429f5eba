#pragma once

#include "corvanet/SettingsList.h"

// Macros that declare the control's numbered property families (BitsPerSecond1 ...
// BitsPerSecond16, b_CD_On1 ... b_CD_On16): each expands to 16 Q_PROPERTY declarations with
// typed C++ getters and setters. moc expands them like the compiler does. The getters and
// setters reach the control's settings through its private members portCell, assignPortCell,
// writePortCell, netValue, assignNet, writeNet, setPropertySilently and storeNetSilently.

#define CORVANET_REPEAT16(M, A, B, C)                                                          \
    M(A, B, C, 1) M(A, B, C, 2) M(A, B, C, 3) M(A, B, C, 4) M(A, B, C, 5) M(A, B, C, 6)        \
    M(A, B, C, 7) M(A, B, C, 8) M(A, B, C, 9) M(A, B, C, 10) M(A, B, C, 11) M(A, B, C, 12)     \
    M(A, B, C, 13) M(A, B, C, 14) M(A, B, C, 15) M(A, B, C, 16)

// A per-port settings property: reads and writes cell (Column, N-1) of the shared table.
// Declared as a QVariant property so that a write through Qt's property system reaches the
// control's own conversion unconverted (see PropertyWriteGate). C++ callers use the typed
// getter and setter; the setter throws ControlError for a value that does not convert.
// Every successful write notifies the host with the property's own name.
#define CORVANET_PORT_PROPERTY(Type, Column, Unused, N)                                        \
    Q_PROPERTY(QVariant Column##N READ Column##N WRITE write##Column##N)                       \
public:                                                                                        \
    Type Column##N() const { return portCell(::corvanet::PortColumn::Column, N - 1).value<Type>(); } \
    void set##Column##N(const Type& value)                                                     \
    {                                                                                          \
        assignPortCell(::corvanet::PortColumn::Column, N - 1, QVariant::fromValue(value));   \
    }                                                                                          \
private:                                                                                       \
    void write##Column##N(const QVariant& value)                                               \
    {                                                                                          \
        writePortCell(::corvanet::PortColumn::Column, N - 1, value);                          \
    }

#define CORVANET_PORT_FAMILY(Type, Column) CORVANET_REPEAT16(CORVANET_PORT_PROPERTY, Type, Column, _)

// A network settings property, declared like the per-port ones.
#define CORVANET_NET_PROPERTY(Type, Name)                                                      \
    Q_PROPERTY(QVariant Name READ Name WRITE write##Name)                                      \
public:                                                                                        \
    Type Name() const { return netValue(::corvanet::NetField::Name).value<Type>(); }           \
    void set##Name(const Type& value)                                                          \
    {                                                                                          \
        assignNet(::corvanet::NetField::Name, QVariant::fromValue(value));                     \
    }                                                                                          \
private:                                                                                       \
    void write##Name(const QVariant& value) { writeNet(::corvanet::NetField::Name, value); }

// A numbered public variable of the client state: element N-1 of the array Member.
#define CORVANET_STATE_PROPERTY(Type, Member, Storage, N)                                      \
    Q_PROPERTY(Type Member##N READ Member##N WRITE set##Member##N)                             \
public:                                                                                        \
    Type Member##N() const { return Type(Member[N - 1]); }                                     \
    void set##Member##N(const Type& value) { Member[N - 1] = Storage(value); }                 \
private:

#define CORVANET_STATE_FAMILY(Type, Member, Storage) CORVANET_REPEAT16(CORVANET_STATE_PROPERTY, Type, Member, Storage)

// A per-port SetProperty method: Index and value converted like every other write (so a
// script's 2.5 or 3e9 is treated as the control treats it), the index message for an Index
// outside 0..15, then a store without notifying. A value that does not convert throws
// ControlError.
#define CORVANET_SET_PROPERTY_METHOD(Method, ArgName, Column)                                  \
public:                                                                                        \
    Q_INVOKABLE void Method(const QVariant& Index, const QVariant& ArgName)                   \
    {                                                                                          \
        setPropertySilently(::corvanet::PortColumn::Column, Index, ArgName);                  \
    }                                                                                          \
private:

// A network SetProperty method: no index; converted like every other write, then stored without
// notifying. A value that does not convert throws ControlError.
#define CORVANET_NET_SET_PROPERTY_METHOD(Name, ArgName)                                        \
public:                                                                                        \
    Q_INVOKABLE void SetProperty##Name(const QVariant& ArgName)                               \
    {                                                                                          \
        storeNetSilently(::corvanet::NetField::Name, ArgName);                                 \
    }                                                                                          \
private:

// Entries of the settings list (corvanet/SettingsList.h) to the declarations above.
#define CORVANET_PORT_FAMILY_ENTRY(Column, PropertyType, ...) CORVANET_PORT_FAMILY(PropertyType, Column)
#define CORVANET_NET_PROPERTY_ENTRY(Name, PropertyType, ...) CORVANET_NET_PROPERTY(PropertyType, Name)
#define CORVANET_SET_PROPERTY_METHOD_ENTRY(Column, PropertyType, Type, NewInstanceValue, SavedDefault, Method, ArgName) \
    CORVANET_SET_PROPERTY_METHOD(Method, ArgName, Column)
#define CORVANET_NET_SET_PROPERTY_ENTRY(Name, PropertyType, Type, SavedDefault, SetProperty, ArgName, ...) \
    CORVANET_NET_##SetProperty(Name, ArgName)
#define CORVANET_NET_WithSetProperty(Name, ArgName) CORVANET_NET_SET_PROPERTY_METHOD(Name, ArgName)
#define CORVANET_NET_NoSetProperty(Name, ArgName)
