! Renders doubles given as 16 hex digits of their bit pattern, one per line,
! in the fields F10.4, F10.6, ES13.5 and ES20.10, separated by bars.
program render_fields
  implicit none
  integer(8) :: bits
  real(8) :: x
  integer :: ios
  character(len=16) :: hex
  open (10, file='values.txt', status='old', action='read')
  do
    read (10, '(A16)', iostat=ios) hex
    if (ios /= 0) exit
    read (hex, '(Z16)') bits
    x = transfer(bits, x)
    write (*, '(A16,"|",F10.4,"|",F10.6,"|",ES13.5,"|",ES20.10,"|")') hex, x, x, x, x
  end do
end program render_fields
