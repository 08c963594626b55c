"""Reads and writes binary property lists with Python's plistlib, for the tests.

    plistlib_bridge.py load <input.plist> <output.json>
        Decodes a binary property list with plistlib and writes it as tagged JSON.
    plistlib_bridge.py dump <input.json> <output.plist>
        Reads tagged JSON and writes it with plistlib as a binary property list with sorted keys.

Tagged JSON is plain JSON in which a date is {"$date": seconds since 2001-01-01 00:00:00 UTC}
and data is {"$data": "<lower-case hex>"}. Integers and reals keep their kind (1 and 1.0).
"""

import datetime
import json
import plistlib
import sys

REFERENCE_DATE = datetime.datetime(2001, 1, 1)


def tagged(value):
    if isinstance(value, dict):
        return {key: tagged(element) for key, element in value.items()}
    if isinstance(value, list):
        return [tagged(element) for element in value]
    if isinstance(value, datetime.datetime):
        return {"$date": (value - REFERENCE_DATE).total_seconds()}
    if isinstance(value, bytes):
        return {"$data": value.hex()}
    return value


def untagged(value):
    if isinstance(value, dict):
        if set(value) == {"$date"}:
            return REFERENCE_DATE + datetime.timedelta(seconds=value["$date"])
        if set(value) == {"$data"}:
            return bytes.fromhex(value["$data"])
        return {key: untagged(element) for key, element in value.items()}
    if isinstance(value, list):
        return [untagged(element) for element in value]
    return value


def main():
    mode, source, destination = sys.argv[1:4]
    if mode == "load":
        with open(source, "rb") as file:
            value = plistlib.load(file, fmt=plistlib.FMT_BINARY)
        with open(destination, "w", encoding="utf-8") as file:
            json.dump(tagged(value), file, allow_nan=False)
    elif mode == "dump":
        with open(source, "r", encoding="utf-8") as file:
            value = untagged(json.load(file))
        with open(destination, "wb") as file:
            plistlib.dump(value, file, fmt=plistlib.FMT_BINARY, sort_keys=True)
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
