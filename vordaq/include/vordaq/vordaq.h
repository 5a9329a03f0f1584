/*
 * libvordaq: access to a 16-channel USB A/D board.
 *
 * Seven device functions with C linkage. Each returns an unsigned 32-bit
 * result: 0 is success, anything else is one of the VORDAQ_ERR_* numbers
 * below, whose names and texts VordaqErrorName() and VordaqErrorText() give.
 * No function throws, and a null pointer where the call needs data is
 * reported as VORDAQ_ERR_NULL_POINTER, never dereferenced.
 *
 * A device index is a bit position of the GetDevices() mask (0 to 7), or
 * DeviceIndexOnly (-3), which addresses the one device present at the time
 * of the call and fails when there are none or several.
 *
 * Over USB an index belongs to the board's place on the bus (bus number and
 * port path), within one process. A board keeps its index for as long as it
 * stays plugged in, whatever other boards come and go. A board that leaves
 * and comes back at the same place gets the same index again, unless that
 * index went to another place in the meantime. A board at a new place takes
 * the lowest index never given out, and only when all eight have been, the
 * lowest whose board is away. The first scan numbers the boards in bus, then port
 * path order; at most 8. An index whose board has gone answers every call
 * with VORDAQ_ERR_DISCONNECTED and never reaches another board.
 *
 * The backend is chosen once, at the first call, from the environment
 * variable VORDAQ_BACKEND: "sim" (a simulated board) or "usb" (real boards
 * over libusb; the default). docs/library.md describes every setting.
 *
 * Over USB, ADC_SetConfig, ADC_QueryCal and ADC_SetCal return
 * VORDAQ_ERR_NOT_SUPPORTED: the board's configuration and calibration
 * protocol is not published.
 *
 * All calls run on the caller's thread and block until done. Calls may come
 * from several threads: calls on one board run one after another, while
 * calls on different boards, and GetDevices, go ahead while a transfer is
 * in flight.
 */
#ifndef VORDAQ_VORDAQ_H
#define VORDAQ_VORDAQ_H

#include <stdint.h>

#if defined(VORDAQ_BUILDING_LIBRARY)
#define VORDAQ_API __attribute__((visibility("default")))
#else
#define VORDAQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The device index that addresses the one device present. */
enum { DeviceIndexOnly = -3 };

/*
 * Error numbers. The numbers are part of the interface: they never change
 * meaning, and a new kind of failure gets a new number.
 */
#define VORDAQ_OK UINT32_C(0)
/*
 * The index is neither DeviceIndexOnly nor a set bit of GetDevices(), and
 * no board has been at it. Over USB, an index whose board has gone gives
 * VORDAQ_ERR_DISCONNECTED instead.
 */
#define VORDAQ_ERR_NO_DEVICE UINT32_C(1)
/* DeviceIndexOnly was given and no device is present. */
#define VORDAQ_ERR_NO_ONLY_DEVICE UINT32_C(2)
/* DeviceIndexOnly was given and more than one device is present. */
#define VORDAQ_ERR_SEVERAL_DEVICES UINT32_C(3)
/* A pointer that the call needs is null. */
#define VORDAQ_ERR_NULL_POINTER UINT32_C(4)
/* An argument is out of range (for example a transfer over 4096 bytes). */
#define VORDAQ_ERR_BAD_ARGUMENT UINT32_C(5)
/* The backend or this board does not support the call. */
#define VORDAQ_ERR_NOT_SUPPORTED UINT32_C(6)
/* The board refused the control transfer (a USB stall). */
#define VORDAQ_ERR_REFUSED UINT32_C(7)
/* The transfer did not complete in time. */
#define VORDAQ_ERR_TIMEOUT UINT32_C(8)
/* ADC_SetConfig: the block length is not 21. */
#define VORDAQ_ERR_CONFIG_LENGTH UINT32_C(9)
/* ADC_SetConfig: a byte of the block holds a value the board rejects. */
#define VORDAQ_ERR_CONFIG_VALUE UINT32_C(10)
/* ADC_SetCal: the calibration file does not exist. */
#define VORDAQ_ERR_CAL_NOT_FOUND UINT32_C(11)
/* ADC_SetCal: the path names a directory. */
#define VORDAQ_ERR_CAL_IS_DIRECTORY UINT32_C(12)
/* ADC_SetCal: the path names a device, FIFO or socket, not a file. */
#define VORDAQ_ERR_CAL_NOT_REGULAR UINT32_C(13)
/* ADC_SetCal: the file cannot be opened or read (permissions, I/O). */
#define VORDAQ_ERR_CAL_UNREADABLE UINT32_C(14)
/* ADC_SetCal: the file is larger than 64 KiB. */
#define VORDAQ_ERR_CAL_TOO_LARGE UINT32_C(15)
/* ADC_SetCal: the file holds no calibration lines at all. */
#define VORDAQ_ERR_CAL_EMPTY UINT32_C(16)
/* ADC_SetCal: the file holds bytes that are not text. */
#define VORDAQ_ERR_CAL_BINARY UINT32_C(17)
/* ADC_SetCal: the file is text but not in the calibration format. */
#define VORDAQ_ERR_CAL_MALFORMED UINT32_C(18)
/* ADC_SetCal: a gain or offset in the file is outside its range. */
#define VORDAQ_ERR_CAL_OUT_OF_RANGE UINT32_C(19)
/* An unexpected failure inside the library (out of memory, ...). */
#define VORDAQ_ERR_INTERNAL UINT32_C(20)
/* USB: no permission to open the device node (install the udev rule:
 * vordaq-udev-rule --install VID, as root or with sudo; for ssh sessions with
 * --group plugdev). */
#define VORDAQ_ERR_ACCESS_DENIED UINT32_C(21)
/* USB: the device or the resource asked for is busy. */
#define VORDAQ_ERR_BUSY UINT32_C(22)
/*
 * USB: the board went away (unplugged) before or during the call. Its index
 * answers so, and reaches no other board, until the board is plugged in
 * again at its place (or a board at a new place takes the index); then the
 * next call opens it.
 */
#define VORDAQ_ERR_DISCONNECTED UINT32_C(23)
/* USB: the device sent more data than the transfer asked for. */
#define VORDAQ_ERR_OVERFLOW UINT32_C(24)
/* USB: the transfer failed on the bus, or a write was cut short. */
#define VORDAQ_ERR_USB_IO UINT32_C(25)
/* USB: libusb could not find what the call needed on the device. */
#define VORDAQ_ERR_USB_NOT_FOUND UINT32_C(26)
/* USB: the call was interrupted by a signal. */
#define VORDAQ_ERR_INTERRUPTED UINT32_C(27)
/* USB: any other failure that libusb reports. */
#define VORDAQ_ERR_USB_OTHER UINT32_C(28)
/*
 * ADC_SetCal: the file changed while it was read, or had changed in the
 * last second and changed again in the 100 ms after it was read, or was
 * found empty moments after a change: it was being written. The calibration
 * in force is kept. Write a new file beside it and rename it into place,
 * which a reader never sees half done.
 */
#define VORDAQ_ERR_CAL_CHANGED UINT32_C(29)

/* Bit i set: a device is present at index i. Only bits 0 to 7 are used. */
VORDAQ_API uint32_t GetDevices(void);

/*
 * Product ID and name of the device at index. Every pointer may be null.
 * nameLength: in, the capacity of name in bytes; out, the number of name
 * bytes written (never above the capacity), 0 on any failure; with name
 * null, the number that would be written. The name is zero-terminated when
 * there is room for the terminator. name without nameLength is
 * VORDAQ_ERR_NULL_POINTER. reserved1 and reserved2 are ignored.
 */
VORDAQ_API uint32_t QueryDeviceInfo(int32_t index, uint32_t* productId, uint32_t* nameLength,
                                    char* name, void* reserved1, void* reserved2);

/* One vendor control transfer, host to device. data may be null when length is 0. */
VORDAQ_API uint32_t GenericVendorWrite(int32_t index, uint8_t request, uint16_t value,
                                       uint16_t wIndex, uint32_t length, const uint8_t* data);

/*
 * One vendor control transfer, device to host. length: in, the bytes wanted
 * (at most 4096); out, the bytes received, 0 on any failure. buffer may be
 * null only when *length is 0.
 */
VORDAQ_API uint32_t GenericVendorRead(int32_t index, uint8_t request, uint16_t value,
                                      uint16_t wIndex, uint32_t* length, uint8_t* buffer);

/*
 * Loads the 21-byte A/D configuration block. length: in, 21; out, the bytes
 * taken: 21 on success, 0 on any failure.
 */
VORDAQ_API uint32_t ADC_SetConfig(int32_t index, const uint8_t* block, uint32_t* length);

/* 0 when the board supports loadable calibration tables, else VORDAQ_ERR_NOT_SUPPORTED. */
VORDAQ_API uint32_t ADC_QueryCal(int32_t index);

/*
 * Selects the A/D calibration: ":AUTO:" calibrates automatically, ":NONE:"
 * returns to raw counts, anything else is the path of a calibration file.
 * A file applies as one whole version or not at all: a file changed in the
 * last second is read again 100 ms after the first read (the call waits)
 * and must be the same then, so a writer pausing less than 100 ms between
 * two writes is never taken half done; one caught being written gives
 * VORDAQ_ERR_CAL_CHANGED.
 * On any error the calibration in force stays as it was.
 */
VORDAQ_API uint32_t ADC_SetCal(int32_t index, const char* source);

/*
 * The name of a result number as this header spells it ("VORDAQ_OK",
 * "VORDAQ_ERR_TIMEOUT", ...), or "VORDAQ_ERR_UNKNOWN" for a number that is
 * none of the above. Never null; the text is static and must not be freed.
 * Neither function touches a device or the backend.
 */
VORDAQ_API const char* VordaqErrorName(uint32_t result);

/*
 * A short, lower-case English text for a result number ("success", "the
 * transfer did not complete in time", ...), or "unknown error number".
 * Never null; static.
 */
VORDAQ_API const char* VordaqErrorText(uint32_t result);

#ifdef __cplusplus
}
#endif

#endif /* VORDAQ_VORDAQ_H */
