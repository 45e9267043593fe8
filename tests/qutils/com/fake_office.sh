#!/bin/bash
# Stands in for the LibreOffice helper: speaks its line protocol and misbehaves as the file "mode" in
# $LUMADEX_FAKE_OFFICE_DIR says. Every process it starts is written to "pids", every request to
# "requests", every start to "starts". Like LibreOffice it leaves a socket file behind ("sock.<pid>"),
# which it announces before anything else.
dir="$LUMADEX_FAKE_OFFICE_DIR"
echo $$ >> "$dir/pids"
echo start >> "$dir/starts"
/usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$dir/sock.$$"
echo "sockets $dir/sock.$$"
# A member of the group that would outlive a helper killed on its own.
sleep 1000 &
echo $! >> "$dir/pids"
mode=$(cat "$dir/mode")
case "$mode" in
  start-hang) sleep 1000 ;;
  start-fail) echo "err no office installed here"; exit 1 ;;
esac
echo "ready"
while read -r verb url kind; do
  echo "$verb" >> "$dir/requests"
  mode=$(cat "$dir/mode")
  case "$mode:$verb" in
    hang-open:open)
      # A stopped member too: the killer must end processes whatever their state.
      sleep 1000 &
      echo $! >> "$dir/pids"
      kill -STOP $!
      sleep 1000 ;;
    hang-save:save) sleep 1000 ;;
    fail-open:open) echo "err cannot load this file"; continue ;;
    junk:open) echo "not-a-document"; continue ;;
    slow:*) sleep 0.7 ;;
  esac
  if [ "$verb" = save ]; then
    path=${url#file://}
    path=$(printf '%b' "${path//%/\\x}")
    if [ "$mode" = save-text ]; then
      # What LibreOffice's UTF-8 text export writes: a byte order mark, then the text.
      printf '\xef\xbb\xbf网页的文字\n' > "$path"
      echo "ok text"
      continue
    fi
    printf 'copy of the document' > "$path"
  fi
  echo ok
done
